// The connection store over a real connections.json in a temporary folder, with the
// secrets in an in-memory secret store (the keychain itself is tested on its own).
#include "connections/ConnectionStore.h"
#include "connections/ConnectionsFile.h"
#include "damaged_file_table.h"
#include "file_size_limit.h"
#include "platform/MemorySecretStore.h"
#include "secret_await.h"
#include "special_files.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace {

class ConnectionStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto store = std::make_unique<MemorySecretStore>();
        secrets = store.get();
        SecretStore::setShared(std::move(store));
    }
    void TearDown() override { SecretStore::setShared(nullptr); }

    QString filePath() const { return dir.filePath(QStringLiteral("connections.json")); }

    ConnectionsFile::Contents onDisk() const
    {
        const auto read = ConnectionsFile::read(filePath());
        EXPECT_EQ(read.status, ConnectionsFile::Status::loaded);
        return read.contents;
    }

    void writeFile(const QByteArray& bytes) const
    {
        QFile f(filePath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }

    static ConnectionConfig postgres(const char* name, const char* host = "db")
    {
        ConnectionConfig c;
        c.name = QString::fromUtf8(name);
        c.host = QString::fromUtf8(host);
        c.user = QStringLiteral("u");
        c.database = QStringLiteral("d");
        return c;
    }

    // Lets the keychain's answers (and what the store does with them) arrive.
    static void settle()
    {
        for (int i = 0; i < 10; ++i)
            QCoreApplication::sendPostedEvents();
    }
    std::optional<QString> secret(const QUuid& id, Keychain::Item item) const
    {
        return secrets->secret(Keychain::account(id, item));
    }
    SecretOutcome saveSecret(const QString& value, const QUuid& id, Keychain::Item item) const
    {
        return awaitSecret([&](MainThread::Receiver r, SecretCallback done) {
            Keychain::save(value, id, item, r, std::move(done));
        });
    }

    QTemporaryDir dir;
    MemorySecretStore* secrets = nullptr;
};

}  // namespace

TEST_F(ConnectionStoreTest, MissingFileGivesEmptyListsAndWritesNothing)
{
    ConnectionStore store(dir.path());
    EXPECT_TRUE(store.connections().isEmpty());
    EXPECT_TRUE(store.groups().isEmpty());
    EXPECT_FALSE(store.takeLoadNotice());
    EXPECT_FALSE(QFile::exists(filePath()));
}

TEST_F(ConnectionStoreTest, UnreadableFileIsSetAsideBeforeAnythingIsWritten)
{
    const QByteArray damaged = R"({"connections": [{"name": "Prod", "port": "5432"}], "groups": []})";
    writeFile(damaged);

    ConnectionStore store(dir.path());
    EXPECT_TRUE(store.connections().isEmpty());
    const std::optional<QString> notice = store.takeLoadNotice();
    ASSERT_TRUE(notice);
    EXPECT_FALSE(store.takeLoadNotice());  // told once

    const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("connections.json.unreadable-*")});
    ASSERT_EQ(aside.size(), 1);
    EXPECT_TRUE(notice->contains(aside[0]));
    QFile kept(dir.filePath(aside[0]));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), damaged);

    ASSERT_TRUE(store.upsert(postgres("New")).has_value());
    EXPECT_EQ(onDisk().connections.size(), 1);
    ASSERT_TRUE(kept.seek(0));
    EXPECT_EQ(kept.readAll(), damaged);

    // A second unreadable file in the same second does not replace the first one set aside.
    writeFile("{");
    ConnectionStore again(dir.path());
    EXPECT_TRUE(again.takeLoadNotice());
    EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("connections.json.unreadable-*")}).size(), 2);
}

TEST_F(ConnectionStoreTest, UnreadableFileThatCannotBeSetAsideIsNeverOverwritten)
{
    // A folder so deep that connections.json still fits the path limit but the longer name
    // it would be kept under does not: the move aside fails.
    QString deep = dir.path();
    while (deep.size() + 1 + 16 < 4070)
        deep += QLatin1Char('/') + QString(qMin(200, 4070 - int(deep.size()) - 1 - 16 - 1), QLatin1Char('d'));
    ASSERT_TRUE(QDir().mkpath(deep));
    const QString path = deep + QStringLiteral("/connections.json");
    ASSERT_LT(path.size(), 4096);
    const QByteArray damaged = "{ not json";
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(damaged);
    }

    ConnectionStore store(deep);
    const std::optional<QString> notice = store.takeLoadNotice();
    ASSERT_TRUE(notice);
    EXPECT_TRUE(notice->contains(QStringLiteral("gemmes ikke")));
    QSignalSpy changed(&store, &ConnectionStore::connectionsChanged);
    const Expected<void, QString> refused = store.upsert(postgres("New"));
    EXPECT_FALSE(refused.has_value());
    EXPECT_FALSE(refused.error().isEmpty());
    EXPECT_FALSE(store.save().has_value());
    EXPECT_TRUE(store.connections().isEmpty());
    EXPECT_EQ(changed.count(), 0);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), damaged);
}

TEST_F(ConnectionStoreTest, DamagedFileIsReadOrSetAsideButNeverOverwritten)
{
    ConnectionConfig tunnel = postgres("Prod \"å\"");
    tunnel.useSSH = true;
    tunnel.sshHost = QStringLiteral("bastion");
    tunnel.sshTrustedHostKey = QStringLiteral("SHA256:abc");
    tunnel.lastUsed = 812345678.125;
    ConnectionConfig lite;
    lite.kind = DatabaseKind::sqlite;
    lite.sqlitePath = QStringLiteral("/data/a.db");
    lite.sqliteBookmark = QByteArray("bookmark");
    const ConnectionGroup group{QUuid::createUuid(), QStringLiteral("Kunder")};
    lite.groupID = group.id;

    std::unique_ptr<ConnectionStore> store;
    expectSurvivesDamage({QStringLiteral("connections.json"), ConnectionsFile::encode({{tunnel, lite}, {group}}),
                          [&](const QString& folder) {
                              store = std::make_unique<ConnectionStore>(folder);
                              return store->takeLoadNotice() ? DamagedFileCase::Read::unreadable : DamagedFileCase::Read::loaded;
                          },
                          [&] { return store->upsert(postgres("New")).has_value(); }});
}

// A connections.json that is no regular file (a pipe would hold the GUI thread before any
// window shows), or too large to be a list of connections, or one holding more entries than
// any list has ("{}" is a whole connection: three million of them took gigabytes) is set aside
// unread, and the list starts empty; the next save writes a new file.
TEST_F(ConnectionStoreTest, WhatIsNoConnectionListIsSetAsideUnread)
{
    const auto emptyEntries = [](qsizetype count) {
        QByteArray list = "{\"connections\":[";
        for (qsizetype i = 0; i < count; ++i)
            list += i ? ",{}" : "{}";
        return list + "],\"groups\":[]}";
    };
    struct Case {
        const char* what;
        std::function<bool(const QByteArray&)> make;
        std::function<bool(const QByteArray&)> isSetAside;  // absent: the file loads
    };
    std::vector<Case> cases;
    for (const SpecialFile& special : specialFiles())
        cases.push_back({special.what, special.make, special.is});
    for (const auto& [what, count] : {std::pair{"three million empty entries (9 MB)", qsizetype(3000000)},
                                      std::pair{"one entry more than any list holds", ConnectionsFile::maxEntries + 1}}) {
        const QByteArray bytes = emptyEntries(count);
        const auto same = [bytes](const QByteArray& path) {
            QFile f(QFile::decodeName(path));
            return f.open(QIODevice::ReadOnly) && f.readAll() == bytes;
        };
        cases.push_back({what, [bytes](const QByteArray& path) {
                             QFile f(QFile::decodeName(path));
                             return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
                         },
                         same});
    }
    cases.push_back({"as many entries as a list may hold", [&](const QByteArray& path) {
                         QFile f(QFile::decodeName(path));
                         return f.open(QIODevice::WriteOnly) && f.write(emptyEntries(ConnectionsFile::maxEntries)) > 0;
                     },
                     nullptr});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("connections.json"));
        ASSERT_TRUE(c.make(QFile::encodeName(path)));
        PipeWatch watch(path);
        ConnectionStore store(folder.path());
        EXPECT_FALSE(watch.waited()) << "the store waited for a writer";
        const std::optional<QString> notice = store.takeLoadNotice();
        if (!c.isSetAside) {
            EXPECT_FALSE(notice);
            EXPECT_EQ(store.connections().size(), ConnectionsFile::maxEntries);
            continue;
        }
        if (!notice) {
            ADD_FAILURE() << "read as a list of " << store.connections().size() << " connections";
            continue;
        }
        EXPECT_TRUE(store.connections().isEmpty());
        const QStringList aside = QDir(folder.path()).entryList({QStringLiteral("connections.json.unreadable-*")}, QDir::AllEntries | QDir::System | QDir::Hidden);
        ASSERT_EQ(aside.size(), 1);
        EXPECT_TRUE(notice->contains(aside[0])) << notice->toStdString();
        EXPECT_TRUE(c.isSetAside(QFile::encodeName(folder.filePath(aside[0])))) << "moved whole, unread";
        ASSERT_TRUE(store.upsert(postgres("New")).has_value());
        const auto written = ConnectionsFile::read(path);
        ASSERT_EQ(written.status, ConnectionsFile::Status::loaded);
        EXPECT_EQ(written.contents.connections.size(), 1);
    }
}

TEST_F(ConnectionStoreTest, UpsertReplacesInPlaceOrAppends)
{
    ConnectionStore store(dir.path());
    QSignalSpy changed(&store, &ConnectionStore::connectionsChanged);
    ConnectionConfig a = postgres("A");
    const ConnectionConfig b = postgres("B");
    ASSERT_TRUE(store.upsert(a).has_value());
    ASSERT_TRUE(store.upsert(b).has_value());
    a.name = QStringLiteral("A2");
    ASSERT_TRUE(store.upsert(a).has_value());
    ASSERT_EQ(store.connections().size(), 2);
    EXPECT_EQ(store.connections()[0].name, "A2");
    EXPECT_EQ(store.connections()[1].id, b.id);
    EXPECT_EQ(onDisk().connections, store.connections());
    EXPECT_EQ(changed.count(), 3);

    store.setConnections(store.connections());  // equal list: nobody is told
    EXPECT_EQ(changed.count(), 3);

    ConnectionStore reread(dir.path());
    EXPECT_EQ(reread.connections(), store.connections());
    EXPECT_EQ(reread.connection(b.id), b);
    EXPECT_FALSE(reread.connection(QUuid::createUuid()));
}

TEST_F(ConnectionStoreTest, AddGroupIgnoresLetterCaseButNotBlanks)
{
    ConnectionStore store(dir.path());
    const ConnectionGroup prod = store.addGroup(QStringLiteral("Prod")).value();
    QFile::remove(filePath());
    EXPECT_EQ(store.addGroup(QStringLiteral("prod")).value(), prod);
    EXPECT_FALSE(QFile::exists(filePath()));  // found, so nothing written

    const ConnectionGroup blank = store.addGroup(QStringLiteral("prod ")).value();
    EXPECT_NE(blank.id, prod.id);
    EXPECT_EQ(blank.name, "prod ");
    EXPECT_EQ(onDisk().groups, (QList<ConnectionGroup>{prod, blank}));
}

TEST_F(ConnectionStoreTest, ImportSkipsDuplicatesAndKeepsSecretsInTheKeychain)
{
    ConnectionStore store(dir.path());
    ASSERT_TRUE(store.upsert(postgres("Saved")).has_value());

    ImportedConnection same{postgres("Saved"), QStringLiteral("Kunder"), QStringLiteral("pw"), std::nullopt};
    same.config.port = 6543;  // the port and SSH settings are not compared
    same.config.useSSH = true;
    ImportedConnection fresh{
        postgres("Fresh"), QStringLiteral("kunder"), QStringLiteral("secret"), QStringLiteral("ssh-secret")};
    ImportedConnection twin = fresh;
    twin.config.id = QUuid::createUuid();
    ImportedConnection emptyPassword{postgres("Empty"), std::nullopt, QString(), std::nullopt};

    const Expected<int, QString> imported = store.importConnections({same, fresh, twin, emptyPassword});
    EXPECT_TRUE(imported.has_value());
    EXPECT_EQ(imported.value(), 2);
    settle();
    ASSERT_EQ(store.connections().size(), 3);
    EXPECT_EQ(store.connections()[1].name, "Fresh");
    EXPECT_EQ(store.connections()[2].name, "Empty");

    // The skipped duplicate still made its group, which the next item found by letter case.
    ASSERT_EQ(store.groups().size(), 1);
    EXPECT_EQ(store.groups()[0].name, "Kunder");
    EXPECT_EQ(store.connections()[1].groupID, store.groups()[0].id);
    EXPECT_FALSE(store.connections()[2].groupID);

    const QUuid freshId = fresh.config.id;
    EXPECT_EQ(secret(freshId, Keychain::Item::database), "secret");
    EXPECT_EQ(secret(freshId, Keychain::Item::ssh), "ssh-secret");
    EXPECT_EQ(secrets->accounts().size(), 2);  // nothing for the duplicates or the empty password

    const QByteArray file = [&] {
        QFile f(filePath());
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    EXPECT_FALSE(file.contains("secret"));
    EXPECT_EQ(onDisk().connections, store.connections());

    QFile::remove(filePath());
    EXPECT_EQ(store.importConnections({}).value(), 0);
    EXPECT_TRUE(QFile::exists(filePath()));
}

TEST_F(ConnectionStoreTest, SecretTheKeychainRefusesIsReportedAndKeptNowhere)
{
    ConnectionStore store(dir.path());
    QSignalSpy refused(&store, &ConnectionStore::secretNotSaved);
    secrets->setFailure(SecretStatus::locked);
    ImportedConnection item{postgres("Shop"), std::nullopt, QStringLiteral("hunter2"), std::nullopt};
    EXPECT_EQ(store.importConnections({item}).value(), 1);
    settle();
    ASSERT_EQ(refused.count(), 1);
    EXPECT_TRUE(refused[0][0].toString().contains("Shop"));
    EXPECT_FALSE(refused[0][0].toString().contains("hunter2"));
    EXPECT_TRUE(secrets->accounts().isEmpty());
    QFile f(filePath());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_FALSE(f.readAll().contains("hunter2"));

    const SecretOutcome direct = saveSecret(QStringLiteral("hunter2"), item.config.id, Keychain::Item::passphrase);
    EXPECT_EQ(direct.status, SecretStatus::locked);
    EXPECT_FALSE(direct.message.isEmpty());

    // An empty password only clears an item, so a refusal there loses nothing and is not reported.
    ImportedConnection empty{postgres("Empty"), std::nullopt, QString(), QString()};
    EXPECT_EQ(store.importConnections({empty}).value(), 1);
    settle();
    EXPECT_EQ(refused.count(), 1);

    // A duplicate whose secret cannot be copied says so.
    secrets->setFailure(std::nullopt);
    ASSERT_EQ(saveSecret(QStringLiteral("pw"), item.config.id, Keychain::Item::ssh).status, SecretStatus::done);
    secrets->setFailure(SecretStatus::locked);
    ASSERT_TRUE(store.duplicate(item.config.id).value());
    settle();
    // While the keychain is locked the copy cannot even read them: each item says so.
    ASSERT_EQ(refused.count(), 4);
    EXPECT_TRUE(refused[1][0].toString().startsWith("Adgangskoden"));
    EXPECT_TRUE(refused[2][0].toString().startsWith("SSH-adgangskoden"));
    EXPECT_TRUE(refused[3][0].toString().startsWith("Adgangsfrasen"));
    EXPECT_EQ(secrets->accounts(), QStringList{Keychain::account(item.config.id, Keychain::Item::ssh)});
}

TEST_F(ConnectionStoreTest, DuplicateCopiesRecordAndSecrets)
{
    ConnectionStore store(dir.path());
    ConnectionConfig lite;
    lite.kind = DatabaseKind::sqlite;
    lite.sqlitePath = QStringLiteral("/data/a.db");
    lite.groupID = store.addGroup(QStringLiteral("G")).value().id;
    lite.sqliteBookmark = QByteArray("bm");
    lite.lastUsed = 5;
    lite.importedFrom = QStringLiteral("URL");
    ASSERT_TRUE(store.upsert(lite).has_value());
    ASSERT_EQ(saveSecret(QStringLiteral("db-pw"), lite.id, Keychain::Item::database).status, SecretStatus::done);
    ASSERT_EQ(saveSecret(QString::fromUtf8("frase-æøå"), lite.id, Keychain::Item::passphrase).status,
              SecretStatus::done);

    EXPECT_FALSE(store.duplicate(QUuid::createUuid()).value());
    EXPECT_EQ(store.connections().size(), 1);

    const std::optional<ConnectionConfig> copy = store.duplicate(lite.id).value();
    settle();
    ASSERT_TRUE(copy);
    EXPECT_NE(copy->id, lite.id);
    EXPECT_EQ(copy->name, "a.db (kopi)");
    EXPECT_FALSE(copy->lastUsed);
    ConnectionConfig expected = lite;
    expected.id = copy->id;
    expected.name = copy->name;
    expected.lastUsed.reset();
    EXPECT_EQ(*copy, expected);
    EXPECT_EQ(store.connections().last(), *copy);
    EXPECT_EQ(onDisk().connections.size(), 2);
    EXPECT_EQ(secret(copy->id, Keychain::Item::database), "db-pw");
    EXPECT_FALSE(secret(copy->id, Keychain::Item::ssh));
    EXPECT_EQ(secret(copy->id, Keychain::Item::passphrase), QString::fromUtf8("frase-æøå"));
}

TEST_F(ConnectionStoreTest, DeleteRemovesEveryEntryWithTheIdAndItsSecrets)
{
    ConnectionStore store(dir.path());
    const ConnectionConfig keep = postgres("Keep");
    ConnectionConfig gone = postgres("Gone");
    store.setConnections({gone, keep, gone});
    for (Keychain::Item item : {Keychain::Item::database, Keychain::Item::ssh, Keychain::Item::passphrase}) {
        ASSERT_EQ(saveSecret(QStringLiteral("x"), gone.id, item).status, SecretStatus::done);
        ASSERT_EQ(saveSecret(QStringLiteral("y"), keep.id, item).status, SecretStatus::done);
    }
    const ConnectionGroup group = store.addGroup(QStringLiteral("Empty soon")).value();

    ASSERT_TRUE(store.remove(gone.id).has_value());
    settle();
    EXPECT_EQ(store.connections(), QList<ConnectionConfig>{keep});
    EXPECT_EQ(store.groups(), QList<ConnectionGroup>{group});
    EXPECT_EQ(secrets->accounts().size(), 3);
    for (const QString& account : secrets->accounts())
        EXPECT_TRUE(account.startsWith(uuidText(keep.id)));
    EXPECT_EQ(onDisk().connections, QList<ConnectionConfig>{keep});

    QFile::remove(filePath());
    ASSERT_TRUE(store.remove(QUuid::createUuid()).has_value());
    settle();
    EXPECT_TRUE(QFile::exists(filePath()));
    EXPECT_EQ(secrets->accounts().size(), 3);
}

TEST_F(ConnectionStoreTest, SandboxFollowsTheEnvironmentVariable)
{
    qunsetenv("APP_SANDBOX_CONTAINER_ID");
    EXPECT_FALSE(ConnectionStore::isSandboxed());
    qputenv("APP_SANDBOX_CONTAINER_ID", "");
    EXPECT_TRUE(ConnectionStore::isSandboxed());
    qunsetenv("APP_SANDBOX_CONTAINER_ID");
}

namespace {

QByteArray bytesOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

}  // namespace

// A full disk: every operation says so with the system's reason, changes neither the lists
// nor the file, signals nothing, and leaves the keychain alone.
TEST_F(ConnectionStoreTest, ChangesThatCannotBeWrittenAreReportedAndChangeNothing)
{
    ConnectionStore store(dir.path());
    // More than the 16 KiB a buffered writer keeps in memory before it writes.
    for (int i = 0; i < 60; ++i)
        ASSERT_TRUE(store.upsert(postgres(QByteArray("Connection " + QByteArray::number(i)).constData())).has_value());
    ASSERT_GT(QFileInfo(filePath()).size(), 16 * 1024);
    const ConnectionConfig first = store.connections().first();
    ASSERT_EQ(saveSecret(QStringLiteral("pw"), first.id, Keychain::Item::database).status, SecretStatus::done);
    const QByteArray before = bytesOf(filePath());
    const QList<ConnectionConfig> connections = store.connections();
    const QList<ConnectionGroup> groups = store.groups();
    QSignalSpy connectionsChanged(&store, &ConnectionStore::connectionsChanged);
    QSignalSpy groupsChanged(&store, &ConnectionStore::groupsChanged);

    {
        FileSizeLimit full(8192);
        const auto expectRefused = [](const auto& result) {
            EXPECT_FALSE(result.has_value());
            EXPECT_TRUE(result.error().contains(QStringLiteral("kunne ikke gemmes"))) << result.error().toStdString();
            EXPECT_TRUE(result.error().contains(QStringLiteral("File too large"))) << result.error().toStdString();
        };
        expectRefused(store.upsert(postgres("New")));
        ConnectionConfig renamed = first;
        renamed.name = QStringLiteral("Renamed");
        expectRefused(store.upsert(renamed));
        expectRefused(store.addGroup(QStringLiteral("Team")));
        ImportedConnection item{postgres("Imported"), QStringLiteral("Kunder"), QStringLiteral("secret"), std::nullopt};
        const Expected<int, QString> imported = store.importConnections({item});
        expectRefused(imported);
        const Expected<std::optional<ConnectionConfig>, QString> copy = store.duplicate(first.id);
        expectRefused(copy);
        expectRefused(store.remove(first.id));
        settle();
    }

    EXPECT_EQ(store.connections(), connections);
    EXPECT_EQ(store.groups(), groups);
    EXPECT_EQ(connectionsChanged.count(), 0);
    EXPECT_EQ(groupsChanged.count(), 0);
    EXPECT_EQ(bytesOf(filePath()), before);
    // The removal did not take, so its secret is still there; the import stored none.
    EXPECT_EQ(secrets->accounts(), QStringList{Keychain::account(first.id, Keychain::Item::database)});
    ConnectionStore next(dir.path());
    EXPECT_FALSE(next.takeLoadNotice());
    EXPECT_EQ(next.connections(), connections);
}

TEST_F(ConnectionStoreTest, DeleteReportsKeychainItemsThatCouldNotBeRemoved)
{
    ConnectionStore store(dir.path());
    const ConnectionConfig shop = postgres("Shop");
    ASSERT_TRUE(store.upsert(shop).has_value());
    ASSERT_EQ(saveSecret(QStringLiteral("pw"), shop.id, Keychain::Item::database).status, SecretStatus::done);
    QSignalSpy notRemoved(&store, &ConnectionStore::secretNotRemoved);
    secrets->setFailure(SecretStatus::locked);

    ASSERT_TRUE(store.remove(shop.id).has_value());
    settle();
    EXPECT_TRUE(store.connections().isEmpty());
    EXPECT_TRUE(onDisk().connections.isEmpty());
    ASSERT_EQ(notRemoved.count(), 1);  // one report for the connection, not one per item
    EXPECT_TRUE(notRemoved[0][0].toString().contains(QStringLiteral("Shop")));
    EXPECT_EQ(secrets->accounts().size(), 1);
}
