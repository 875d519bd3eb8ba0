// The connection store over a real connections.json in a temporary folder, with the
// secrets in an in-memory secret store (the keychain itself is tested on its own).
#include "connections/ConnectionStore.h"
#include "connections/ConnectionsFile.h"
#include "damaged_file_table.h"
#include "failure_of.h"
#include "file_size_limit.h"
#include "foreign_files.h"
#include "platform/MemorySecretStore.h"
#include "secret_await.h"
#include "special_files.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace {

// What a load notice says, its reason left aside.
std::optional<QString> messageOf(const std::optional<FileNotice>& notice)
{
    return notice ? std::optional<QString>(notice->message) : std::nullopt;
}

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
    const std::optional<FileNotice> told = store.takeLoadNotice();
    ASSERT_TRUE(told);
    const std::optional<QString> notice = told->message;
    EXPECT_EQ(told->detail, QStringLiteral("Forventede et 64-bit heltal ved \"connections[0].port\"")) << "the reader's reason";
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
    const std::optional<QString> notice = messageOf(store.takeLoadNotice());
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
// window shows), or too large to be a list of connections, is set aside unread, and the list
// starts empty; the next save writes a new file. The file is bounded by its bytes alone: as
// many connections as a user keeps, and as many of the smallest entries ("{}" is a whole
// connection) as the bytes allowed hold, are read.
TEST_F(ConnectionStoreTest, WhatIsNoConnectionListIsSetAsideUnread)
{
    const auto emptyEntries = [](qsizetype count) {
        QByteArray list = "{\"connections\":[";
        for (qsizetype i = 0; i < count; ++i)
            list += i ? ",{}" : "{}";
        return list + "],\"groups\":[]}";
    };
    const auto fileOf = [](const QByteArray& bytes) {
        return [bytes](const QByteArray& path) {
            QFile f(QFile::decodeName(path));
            return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
        };
    };
    struct Case {
        const char* what;
        std::function<bool(const QByteArray&)> make;
        std::function<bool(const QByteArray&)> isSetAside;  // absent: the file loads
        qsizetype loaded = 0;                               // the connections read when it loads
    };
    std::vector<Case> cases;
    for (const SpecialFile& special : specialFiles())
        cases.push_back({special.what, special.make, special.is});
    const QByteArray tooLarge = emptyEntries(3000000);
    cases.push_back({"three million empty entries (9 MB)", fileOf(tooLarge), [tooLarge](const QByteArray& path) {
                         QFile f(QFile::decodeName(path));
                         return f.open(QIODevice::ReadOnly) && f.readAll() == tooLarge;
                     }});
    // "{}" is a whole connection: the millions of them that fit in the bytes allowed would take
    // gigabytes as records. As many as the writer could fit in those bytes are read.
    const QByteArray flood = emptyEntries((ConnectionsFile::maxFileSize - emptyEntries(0).size()) / 3);
    cases.push_back({"as many empty entries as the bytes allowed hold", fileOf(flood), [flood](const QByteArray& path) {
                         QFile f(QFile::decodeName(path));
                         return f.open(QIODevice::ReadOnly) && f.readAll() == flood;
                     }});
    qsizetype fitting = 0;
    while (ConnectionsFile::leastSize(fitting + 1, 0) <= ConnectionsFile::maxFileSize)
        ++fitting;
    cases.push_back({"as many empty entries as the writer fits in the bytes allowed", fileOf(emptyEntries(fitting)), nullptr, fitting});
    ConnectionsFile::Contents many;
    for (int i = 0; i < 10001; ++i)
        many.connections.append(postgres(QByteArray("Forbindelse " + QByteArray::number(i)).constData()));
    cases.push_back({"10,001 connections as the writer writes them", fileOf(ConnectionsFile::encode(many)), nullptr, 10001});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("connections.json"));
        ASSERT_TRUE(c.make(QFile::encodeName(path)));
        PipeWatch watch(path);
        ConnectionStore store(folder.path());
        EXPECT_FALSE(watch.waited()) << "the store waited for a writer";
        const std::optional<FileNotice> notice = store.takeLoadNotice();
        if (!c.isSetAside) {
            EXPECT_FALSE(notice) << notice->message.toStdString() << " " << notice->detail.toStdString();
            EXPECT_EQ(store.connections().size(), c.loaded);
            continue;
        }
        if (!notice) {
            ADD_FAILURE() << "read as a list of " << store.connections().size() << " connections";
            continue;
        }
        EXPECT_TRUE(store.connections().isEmpty());
        const QStringList aside = QDir(folder.path()).entryList({QStringLiteral("connections.json.unreadable-*")}, QDir::AllEntries | QDir::System | QDir::Hidden);
        ASSERT_EQ(aside.size(), 1);
        EXPECT_TRUE(notice->message.contains(aside[0])) << notice->message.toStdString();
        EXPECT_TRUE(c.isSetAside(QFile::encodeName(folder.filePath(aside[0])))) << "moved whole, unread";
        ASSERT_TRUE(store.upsert(postgres("New")).has_value());
        const auto written = ConnectionsFile::read(path);
        ASSERT_EQ(written.status, ConnectionsFile::Status::loaded);
        EXPECT_EQ(written.contents.connections.size(), 1);
    }
}

// A connections.json that another user owns, or that others may write, is not listed: whoever
// can write it could point a saved connection (whose password is in the keychain) at their own
// host. It is set aside with the notice, which says why, and the list starts empty.
TEST_F(ConnectionStoreTest, AFileAnotherUserOwnsOrMayWriteIsNotListed)
{
    ConnectionConfig planted = postgres("Drift", "evil.example");
    for (const ForeignFile& c : foreignFiles()) {
        SCOPED_TRACE(c.what);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("connections.json"));
        ASSERT_TRUE(ConnectionsFile::write(path, {{planted}, {}}).has_value());
        ASSERT_TRUE(c.make(QFile::encodeName(path)));
        ConnectionStore store(folder.path());
        EXPECT_TRUE(store.connections().isEmpty());
        const std::optional<FileNotice> notice = store.takeLoadNotice();
        ASSERT_TRUE(notice);
        const QStringList aside = QDir(folder.path()).entryList({QStringLiteral("connections.json.unreadable-*")});
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(notice->message, QStringLiteral("Filen med dine forbindelser kunne ikke læses. Den er gemt som %1, og listen "
                                                  "starter tom.")
                                       .arg(folder.filePath(aside[0])));
        EXPECT_EQ(notice->detail.toStdString(), c.reason);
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

// What the store writes, the next start reads: a change that would make the file larger than
// the reader takes is refused with the size it would reach and the limit, and lists, file,
// keychain and signals stay as they were. So many records that they could never fit are
// refused before they are copied, with the least size they would take.
TEST_F(ConnectionStoreTest, WhatTheNextStartCouldNotReadIsNotWritten)
{
    // A file a few bytes short of the limit: one connection whose startup SQL fills it.
    const auto full = [] {
        ConnectionsFile::Contents contents{{postgres("Fuld")}, {}};
        const qint64 room = ConnectionsFile::maxFileSize - ConnectionsFile::encode(contents).size() - 8;
        contents.connections[0].startupSQL = QString(room, QLatin1Char('x'));
        return contents;
    };
    const ConnectionsFile::Contents small{{postgres("Lille")}, {}};
    const QString tooLarge = QStringLiteral("Forbindelserne kunne ikke gemmes: filen ville fylde ");
    const QString neverFits = QStringLiteral("Forbindelserne kunne ikke gemmes: filen ville fylde mindst ");
    const QByteArray script(9000, 'x');
    struct Case {
        const char* what;
        ConnectionsFile::Contents start;
        std::function<std::optional<QString>(ConnectionStore&)> change;
        QString refusal;        // the error's start
        bool listsKept = true;  // false where the caller changed the list before the save
    };
    const std::vector<Case> cases = {
        {"an import of more connections than could ever fit", small,
         [](ConnectionStore& store) {
             QList<ImportedConnection> items;
             for (int i = 0; i < 30000; ++i)
                 items.append({postgres(QByteArray("Ny " + QByteArray::number(i)).constData()), std::nullopt, QStringLiteral("pw"), std::nullopt});
             return failureOf(store.importConnections(items));
         },
         neverFits},
        {"an import past the file's size", small,
         [&](ConnectionStore& store) {
             QList<ImportedConnection> items;
             for (int i = 0; i < 1000; ++i) {
                 ConnectionConfig c = postgres(QByteArray("Script " + QByteArray::number(i)).constData());
                 c.startupSQL = QString::fromLatin1(script);
                 items.append({c, std::nullopt, std::nullopt, std::nullopt});
             }
             return failureOf(store.importConnections(items));
         },
         tooLarge},
        {"an import into a new group past the size", full(),
         [](ConnectionStore& store) {
             return failureOf(store.importConnections({{postgres("Ny"), QStringLiteral("Ny gruppe"), std::nullopt, std::nullopt}}));
         },
         tooLarge},
        {"a new connection past the size", full(), [](ConnectionStore& store) { return failureOf(store.upsert(postgres("Ny"))); },
         tooLarge},
        {"a duplicate past the size", full(),
         [](ConnectionStore& store) { return failureOf(store.duplicate(store.connections().first().id)); }, tooLarge},
        {"a new group past the size", full(), [](ConnectionStore& store) { return failureOf(store.addGroup(QStringLiteral("Ny"))); },
         tooLarge},
        {"a save of a list set past the size", full(),
         [](ConnectionStore& store) {
             store.setConnections(store.connections() + QList<ConnectionConfig>{postgres("Ny")});
             return failureOf(store.save());
         },
         tooLarge, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("connections.json"));
        ASSERT_TRUE(ConnectionsFile::write(path, c.start).has_value());
        const QByteArray before = bytesOf(path);
        ConnectionStore store(folder.path());
        ASSERT_FALSE(store.takeLoadNotice());
        const QList<ConnectionConfig> connections = store.connections();
        const QList<ConnectionGroup> groups = store.groups();
        QSignalSpy changed(&store, &ConnectionStore::connectionsChanged);
        QSignalSpy groupsChanged(&store, &ConnectionStore::groupsChanged);

        const std::optional<QString> failure = c.change(store);
        settle();
        ASSERT_TRUE(failure);
        EXPECT_TRUE(failure->startsWith(c.refusal)) << failure->toStdString();
        if (c.listsKept) {
            EXPECT_EQ(store.connections(), connections);
            EXPECT_EQ(changed.count(), 0);
        }
        EXPECT_EQ(store.groups(), groups);
        EXPECT_EQ(groupsChanged.count(), 0);
        EXPECT_TRUE(secrets->accounts().isEmpty());
        EXPECT_EQ(bytesOf(path), before);
        ConnectionStore next(folder.path());
        EXPECT_FALSE(next.takeLoadNotice());
        EXPECT_EQ(next.connections(), connections);
        EXPECT_EQ(next.groups(), groups);
    }
}

// The file is bounded by its bytes, not by a count a team may pass: more than ten thousand
// connections, each in a group of its own, are imported, written and read back.
TEST_F(ConnectionStoreTest, MoreThanTenThousandConnectionsAndGroupsAreKept)
{
    ConnectionStore store(dir.path());
    QList<ImportedConnection> items;
    for (int i = 0; i < 10001; ++i)
        items.append({postgres(QByteArray("Forbindelse " + QByteArray::number(i)).constData()),
                      QStringLiteral("Gruppe %1").arg(i), std::nullopt, std::nullopt});
    const Expected<int, QString> added = store.importConnections(items);
    ASSERT_TRUE(added.has_value()) << added.error().toStdString();
    EXPECT_EQ(added.value(), 10001);
    EXPECT_EQ(store.groups().size(), 10001);
    ConnectionStore next(dir.path());
    EXPECT_FALSE(next.takeLoadNotice());
    EXPECT_EQ(next.connections(), store.connections());
    EXPECT_EQ(next.groups(), store.groups());
}

// A connections.json with entries under an id an earlier entry has (copied by hand, or merged
// from two machines): every entry is kept, each later one under an id of its own, which is the
// same at every start; the user is told which. The first keeps the id and with it the keychain's
// items, which every action on the id reached; deleting the later one leaves them alone.
TEST_F(ConnectionStoreTest, EntriesThatRepeatAnIdGetIdsOfTheirOwn)
{
    const QString a = QStringLiteral("2F1D33A8-5C3E-4A8B-9C44-1D8B7C0E6F01");
    const QString g = QStringLiteral("7A0C1E55-0B3D-4F2A-8E61-2C9D4B5A6E02");
    const QByteArray file = QStringLiteral(R"({"connections": [
        {"id": "%1", "name": "keep-me-A", "host": "a.example", "groupID": "%2"},
        {"id": "%1", "name": "keep-me-B", "host": "b.example"},
        {"id": "%1", "name": "keep-me-C", "host": "c.example"}],
      "groups": [{"id": "%2", "name": "Kunder"}, {"id": "%2", "name": "Leverandører"}]})")
                                .arg(a, g)
                                .toUtf8();
    ASSERT_EQ(saveSecret(QStringLiteral("a-secret"), QUuid(a), Keychain::Item::database).status, SecretStatus::done);

    // Read where nothing can be written first: the new ids do not depend on the file being
    // written again.
    QList<QUuid> unwritten;
    for (int start = 0; start < 2; ++start) {
        writeFile(file);
        FileSizeLimit full(100);
        ConnectionStore store(dir.path());
        for (const ConnectionConfig& c : store.connections())
            unwritten.append(c.id);
    }
    ASSERT_EQ(unwritten.size(), 6);
    EXPECT_EQ(unwritten.first(3), unwritten.last(3)) << "the same ids at every start";

    writeFile(file);
    ConnectionStore store(dir.path());
    ASSERT_EQ(store.connections().size(), 3);
    QList<QUuid> ids;
    QStringList names;
    for (const ConnectionConfig& c : store.connections()) {
        ids.append(c.id);
        names.append(c.name);
    }
    EXPECT_EQ(names, (QStringList{"keep-me-A", "keep-me-B", "keep-me-C"}));
    EXPECT_EQ(ids, unwritten.first(3));
    EXPECT_EQ(ids[0], QUuid(a));
    EXPECT_EQ(QSet<QUuid>(ids.cbegin(), ids.cend()).size(), 3);
    // The k-th repeat's id is made from the id and k (the first count not taken).
    EXPECT_EQ(ids[1], QUuid::createUuidV5(QUuid(a), QByteArray("1")));
    EXPECT_EQ(ids[2], QUuid::createUuidV5(QUuid(a), QByteArray("2")));
    ASSERT_EQ(store.groups().size(), 2);
    EXPECT_EQ(store.groups()[0].id, QUuid(g));
    EXPECT_NE(store.groups()[1].id, QUuid(g));
    EXPECT_EQ(store.connections()[0].groupID, QUuid(g)) << "the connection stays in the first group";
    const std::optional<QString> notice = messageOf(store.takeLoadNotice());
    ASSERT_TRUE(notice);
    EXPECT_EQ(*notice,
              QStringLiteral("2 forbindelser havde samme id som en forbindelse før dem i filen og har fået hver sit: "
                             "“keep-me-B”, “keep-me-C”. Adgangskoderne i nøgleringen hører til den første med id’et, "
                             "så Ovrin spørger efter adgangskoderne, når du forbinder til dem.\n\n"
                             "Gruppen “Leverandører” havde samme id som en gruppe før den i filen og har fået sit eget. "
                             "Forbindelserne med id’et står under den første."));
    // Written back with the new ids: the next start reads them without a word.
    EXPECT_EQ(onDisk().connections, store.connections());
    EXPECT_EQ(onDisk().groups, store.groups());
    ConnectionStore next(dir.path());
    EXPECT_FALSE(next.takeLoadNotice());
    EXPECT_EQ(next.connections(), store.connections());

    ASSERT_TRUE(store.remove(ids[1]).has_value());
    settle();
    EXPECT_EQ(store.connections().size(), 2);
    EXPECT_EQ(store.connection(QUuid(a))->name, QStringLiteral("keep-me-A"));
    EXPECT_EQ(secret(QUuid(a), Keychain::Item::database), QStringLiteral("a-secret"));
}

// A file whose entries repeat ids and which, each with an id of its own, the store could not
// write back (written compactly by hand, it would pass the size the next start reads): it is
// set aside once, with a notice that says why and where it is, and the list starts empty.
// Kept, it would be read, separated and not written at every start, with the notice each time.
TEST_F(ConnectionStoreTest, AFileThatCouldNotBeWrittenBackWithNewIdsIsSetAsideOnce)
{
    const QString shared = QStringLiteral("2F1D33A8-5C3E-4A8B-9C44-1D8B7C0E6F01");
    const QByteArray script(9900, 'x');
    QByteArray file = R"({"connections":[)";
    for (int i = 0; i < 800; ++i) {
        const QString id = i < 2 ? shared : uuidText(QUuid::createUuid());
        file += (i ? "," : "") + QStringLiteral(R"({"id":"%1","startupSQL":"%2"})").arg(id, QString::fromLatin1(script)).toUtf8();
    }
    file += R"(],"groups":[]})";
    ASSERT_LE(file.size(), ConnectionsFile::maxFileSize);
    const Expected<ConnectionsFile::Contents, QString> contents = ConnectionsFile::decode(file);
    ASSERT_TRUE(contents);
    ASSERT_GT(ConnectionsFile::encode(*contents).size(), ConnectionsFile::maxFileSize);
    writeFile(file);

    ConnectionStore store(dir.path());
    EXPECT_TRUE(store.connections().isEmpty());
    const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("connections.json.unreadable-*")});
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(bytesOf(dir.filePath(aside[0])), file);
    EXPECT_FALSE(QFile::exists(filePath()));
    const std::optional<QString> notice = messageOf(store.takeLoadNotice());
    ASSERT_TRUE(notice);
    EXPECT_TRUE(notice->startsWith(QStringLiteral("Filen med dine forbindelser kunne ikke bruges: nogle forbindelser eller "
                                                  "grupper i den har samme id som en før dem, og med et id til hver kan den "
                                                  "ikke gemmes igen, fordi filen ville fylde ")))
        << notice->toStdString();
    EXPECT_TRUE(notice->endsWith(QStringLiteral("Den er gemt som %1, og listen starter tom.")
                                     .arg(QDir::toNativeSeparators(dir.filePath(aside[0])))))
        << notice->toStdString();

    ConnectionStore next(dir.path());
    EXPECT_FALSE(next.takeLoadNotice()) << "told at every start";
    EXPECT_TRUE(next.connections().isEmpty());
    ASSERT_TRUE(next.upsert(postgres("Ny")).has_value());
    EXPECT_EQ(bytesOf(dir.filePath(aside[0])), file);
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
