// The application's own files are read by the one JSON reader: a file that names a key twice in
// one object is unreadable, whichever file it is and wherever the key stands, so which of two
// values counts is never guessed. It is kept aside and the next save writes a new file.
#include "connections/ConnectionStore.h"
#include "connections/ConnectionsFile.h"
#include "damaged_file_table.h"
#include "editor/QueryDocument.h"
#include "editor/QueryHistory.h"
#include "fake_tab_host.h"
#include "foreign_files.h"
#include "platform/MemorySecretStore.h"
#include "platform/SecretStore.h"
#include "platform/Settings.h"
#include "wait_until.h"
#include "workspace/SavedQueries.h"
#include "workspace/SavedQueryTabs.h"
#include "workspace/TabList.h"
#include "workspace/WorkspaceTab.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const someId = "6F9619FF-8B86-D011-B42D-00C04FC964FF";

// Each file as the app keeps it: its place, a valid text, how the app reads it and saves after.
class OwnFiles {
public:
    OwnFiles()
    {
        auto secrets = std::make_unique<MemorySecretStore>();
        SecretStore::setShared(std::move(secrets));
        settings_ = std::make_unique<Settings>(settingsDir_.filePath(QStringLiteral("settings.ini")));
    }
    ~OwnFiles()
    {
        saved_.reset();
        tabs_.reset();
        history_.reset();
        store_.reset();
        SecretStore::setShared(nullptr);
    }

    DamagedFileCase connections()
    {
        return {QStringLiteral("connections.json"), ConnectionsFile::encode({{ConnectionConfig()}, {}}),
                [this](const QString& folder) {
                    store_ = std::make_unique<ConnectionStore>(folder);
                    return store_->takeLoadNotice() ? DamagedFileCase::Read::unreadable : DamagedFileCase::Read::loaded;
                },
                [this] {
                    ConnectionConfig config;
                    config.name = QStringLiteral("Ny");
                    return store_->upsert(config).has_value();
                }};
    }

    DamagedFileCase history()
    {
        const QDateTime at(QDate(2026, 9, 1), QTime(12, 30), Qt::UTC);
        return {QStringLiteral("history.json"),
                QueryHistory::encode({{QUuid::createUuid(), QStringLiteral("SELECT 1"), at, std::nullopt}}),
                [this](const QString& folder) {
                    // Every history of one file shares its list: only a fresh one reads the file.
                    history_.reset();
                    history_ = std::make_unique<QueryHistory>(folder + QStringLiteral("/history.json"));
                    history_->setSettings(settings_.get());
                    EXPECT_TRUE(waitUntil([&] { return history_->loaded(); }));
                    return history_->loadNotice().isEmpty() ? DamagedFileCase::Read::loaded : DamagedFileCase::Read::unreadable;
                },
                [this] {
                    QSignalSpy saved(history_.get(), &QueryHistory::saveFinished);
                    history_->record(QStringLiteral("SELECT now()"), std::nullopt);
                    return waitUntil([&] { return !saved.isEmpty(); }) && saved.first().first().toBool();
                }};
    }

    DamagedFileCase savedTabs()
    {
        return {QStringLiteral("Queries/q.json"),
                SavedQueries::encode({{QUuid::createUuid(), QStringLiteral("Forespørgsel 1"), QStringLiteral("SELECT 1")}}),
                [this](const QString& folder) {
                    saved_.reset();
                    tabs_ = std::make_unique<TabList>();
                    const QString path = folder + QStringLiteral("/Queries/q.json");
                    saved_ = std::make_unique<SavedQueryTabs>([path] { return path; }, *tabs_,
                                                              [this](const SavedQuery& q) {
                                                                  return new WorkspaceTab(new QueryDocument(q.id, q.title, q.text, &host_));
                                                              },
                                                              std::chrono::hours(1));
                    bool restored = false;
                    saved_->restore([&restored] { restored = true; });
                    EXPECT_TRUE(waitUntil([&] { return restored; }));
                    // A file the restore could not read is no longer where it was: it was set aside.
                    return QFileInfo::exists(path) ? DamagedFileCase::Read::loaded : DamagedFileCase::Read::unreadable;
                },
                [this] {
                    tabs_->insert(new WorkspaceTab(new QueryDocument(QStringLiteral("q"), QStringLiteral("SELECT 9"), &host_)), 0);
                    std::optional<Expected<void, QString>> written;
                    saved_->save([&written](const Expected<void, QString>& result) { written = result; });
                    return waitUntil([&] { return written.has_value(); }) && written->has_value();
                }};
    }

private:
    QTemporaryDir settingsDir_;
    std::unique_ptr<Settings> settings_;
    std::unique_ptr<ConnectionStore> store_;
    std::unique_ptr<QueryHistory> history_;
    FakeTabHost host_;
    std::unique_ptr<TabList> tabs_;
    std::unique_ptr<SavedQueryTabs> saved_;
};

// `count` history entries, the newest first, each a run of its own.
QByteArray historyEntries(int count)
{
    QByteArray entries;
    for (int i = 0; i < count; ++i)
        entries += (i ? "," : "") + QByteArray(R"({"date":700000000,"id":")") + someId + R"(","sql":"SELECT )"
            + QByteArray::number(i) + "\"}";
    return entries;
}

TEST(OwnFiles, AKeyGivenTwiceMakesTheFileUnreadableAndItIsKeptAside)
{
    OwnFiles files;
    enum Kind { connections,
                history,
                savedTabs };
    struct Case {
        const char* what;
        Kind kind;
        QByteArray text;
    };
    const QByteArray id = someId;
    const std::vector<Case> cases = {
        {"a connection's field", connections, R"({"connections":[{"host":"a","host":"b"}],"groups":[]})"},
        {"a list", connections, R"({"connections":[{}],"groups":[],"connections":[]})"},
        {"a run's text", history, R"([{"date":700000000,"id":")" + id + R"(","sql":"SELECT 1","sql":"DROP TABLE t"}])"},
        {"a run's text, escaped", history, R"([{"date":700000000,"id":")" + id + R"(","sql":"SELECT 1","s\u0071l":"DROP TABLE t"}])"},
        {"a key the history does not read", history, R"([{"date":700000000,"id":")" + id + R"(","sql":"SELECT 1","x":1,"x":2}])"},
        {"a run past the ones kept", history, '[' + historyEntries(QueryHistory::limit + 1).chopped(1) + R"(,"id":")" + id + "\"}]"},
        {"a run that is skipped", history, R"([{"id":"x","id":"y"},)" + historyEntries(1) + ']'},
        {"a tab's title", savedTabs, R"([{"id":")" + id + R"(","title":"A","title":"B","text":"SELECT 1"}])"},
        {"a tab's text, escaped", savedTabs, R"([{"id":")" + id + R"(","title":"A","text":"SELECT 1","t\u0065xt":""}])"},
        {"a tab's id", savedTabs, R"([{"id":")" + id + R"(","title":"A","text":"SELECT 1","id":")" + id + "\"}]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DamagedFileCase file = c.kind == connections ? files.connections()
            : c.kind == history                            ? files.history()
                                                           : files.savedTabs();
        DamagedFileCase::Read read;
        {
            SCOPED_TRACE("the valid file");
            expectReadOrSetAside(file, file.valid, read);
            EXPECT_EQ(read, DamagedFileCase::Read::loaded);
        }
        expectReadOrSetAside(file, c.text, read);
        EXPECT_EQ(read, DamagedFileCase::Read::unreadable) << c.text.toStdString();
    }
}

// A file of the application's own that another user owns, or that the group or others may
// write, is not used: whoever can write it could point a saved connection at their own host or
// plant what runs. It is kept aside as it was, and the next save writes the user's own file,
// 0600, which the next start reads.
TEST(OwnFiles, AFileAnotherUserOwnsOrMayWriteIsSetAsideAndWrittenAnew)
{
    OwnFiles files;
    for (const DamagedFileCase& file : {files.connections(), files.history(), files.savedTabs()}) {
        for (const ForeignFile& h : foreignFiles()) {
            SCOPED_TRACE(file.relativePath.toStdString() + ", " + h.what);
            QTemporaryDir dir;
            const QString path = dir.filePath(file.relativePath);
            ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
            {
                QFile out(path);
                ASSERT_TRUE(out.open(QIODevice::WriteOnly));
                ASSERT_EQ(out.write(file.valid), file.valid.size());
            }
            const QByteArray name = QFile::encodeName(path);
            ASSERT_TRUE(h.make(name));

            EXPECT_EQ(file.read(dir.path()), DamagedFileCase::Read::unreadable);
            const QStringList aside = QDir(QFileInfo(path).path()).entryList({QFileInfo(path).fileName() + QStringLiteral(".unreadable-*")});
            ASSERT_EQ(aside.size(), 1);
            const QString asidePath = QFileInfo(path).path() + QLatin1Char('/') + aside[0];
            struct stat kept {};
            ASSERT_EQ(::stat(QFile::encodeName(asidePath).constData(), &kept), 0);
            EXPECT_EQ(kept.st_mode & 0777, h.mode);
            EXPECT_EQ(kept.st_uid, h.ownerId());

            ASSERT_TRUE(file.save());
            struct stat written {};
            ASSERT_EQ(::stat(name.constData(), &written), 0);
            EXPECT_EQ(written.st_mode & 0777, 0600u);
            EXPECT_EQ(written.st_uid, ::geteuid());
            EXPECT_EQ(file.read(dir.path()), DamagedFileCase::Read::loaded);
        }
    }
}

}  // namespace
