// The Linux stand-ins for the platform's services: settings, bookmarks, the data folder, and
// the one writer of the application's files.
#include "file_size_limit.h"
#include "foreign_files.h"
#include "qt_print.h"
#include "special_files.h"
#include "unprivileged_user.h"
#include "platform/AppPaths.h"
#include "platform/AtomicFile.h"
#include "platform/Bookmark.h"
#include "platform/DeferredIconStyle.h"
#include "platform/DisabledIconStyle.h"
#include "platform/Settings.h"
#include "platform/StatusColors.h"
#include "platform/ThemeIcon.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QStyleOption>
#include <QPixmap>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QStyleFactory>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return "<unreadable>";
    return f.readAll();
}

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString file() const { return dir.filePath(QStringLiteral("settings.ini")); }
    QTemporaryDir dir;
};

TEST_F(SettingsTest, IntegerKeysApplyTheirReadRules)
{
    struct Case {
        const char* key;
        QVariant stored;  // invalid: the key is absent
        int (Settings::*read)() const;
        int expected;
    };
    const std::vector<Case> cases = {
        {Settings::rowsPerPageKey, {}, &Settings::rowsPerPage, 1000},
        {Settings::rowsPerPageKey, 0, &Settings::rowsPerPage, 1000},
        {Settings::rowsPerPageKey, 10, &Settings::rowsPerPage, 50},
        {Settings::rowsPerPageKey, -5, &Settings::rowsPerPage, 50},
        {Settings::rowsPerPageKey, 50, &Settings::rowsPerPage, 50},
        {Settings::rowsPerPageKey, 51, &Settings::rowsPerPage, 51},
        {Settings::rowsPerPageKey, 20000, &Settings::rowsPerPage, 20000},
        {Settings::rowsPerPageKey, QStringLiteral("many"), &Settings::rowsPerPage, 1000},
        {Settings::maxQueryRowsKey, {}, &Settings::maxQueryRows, 100000},
        {Settings::maxQueryRowsKey, 0, &Settings::maxQueryRows, 100000},
        {Settings::maxQueryRowsKey, 10000, &Settings::maxQueryRows, 10000},
        {Settings::maxQueryRowsKey, 7, &Settings::maxQueryRows, 7},
        // No row limit below 0: the default rather than every query refused.
        {Settings::maxQueryRowsKey, -1, &Settings::maxQueryRows, 100000},
        {Settings::maxQueryRowsKey, QStringLiteral("-2147483648"), &Settings::maxQueryRows, 100000},
        {Settings::maxQueryRowsKey, QStringLiteral("many"), &Settings::maxQueryRows, 100000},
    };
    for (const Case& c : cases) {
        {
            Settings settings(file());
            if (c.stored.isValid())
                settings.setValue(QLatin1String(c.key), c.stored);
            else
                settings.remove(QLatin1String(c.key));
        }
        Settings reread(file());  // through the file, as another window would read it
        EXPECT_EQ((reread.*c.read)(), c.expected) << c.key << " = " << c.stored.toString().toStdString();
    }
}

TEST_F(SettingsTest, FontSizesAndBooleans)
{
    Settings settings(file());
    EXPECT_EQ(settings.gridFontSize(), 12);
    EXPECT_EQ(settings.editorFontSize(), 13);
    EXPECT_TRUE(settings.autocomplete());
    EXPECT_TRUE(settings.keepHistory());
    EXPECT_FALSE(settings.showSystemSchemas());

    settings.setValue(QLatin1String(Settings::gridFontSizeKey), 0);
    EXPECT_EQ(settings.gridFontSize(), 12);
    settings.setValue(QLatin1String(Settings::gridFontSizeKey), 18);
    settings.setValue(QLatin1String(Settings::editorFontSizeKey), 21.0);
    settings.setValue(QLatin1String(Settings::autocompleteKey), false);
    settings.setValue(QLatin1String(Settings::keepHistoryKey), QStringLiteral("off"));  // not a Boolean: on
    settings.setValue(QLatin1String(Settings::showSystemSchemasKey), true);

    for (Settings* s : {&settings, new Settings(file())}) {
        EXPECT_EQ(s->gridFontSize(), 18);
        EXPECT_EQ(s->editorFontSize(), 21);
        EXPECT_FALSE(s->autocomplete());
        EXPECT_TRUE(s->keepHistory());
        EXPECT_TRUE(s->showSystemSchemas());
        if (s != &settings)
            delete s;
    }
}

TEST_F(SettingsTest, UnusableFontSizesReadAsTheirDefaults)
{
    struct Case {
        QVariant stored;
        double grid;
        double editor;
    };
    const std::vector<Case> cases = {
        {30, 30, 30},
        {9.5, 9.5, 9.5},
        {-5, 12, 13},
        {QStringLiteral("nan"), 12, 13},
        {QStringLiteral("inf"), 12, 13},
        {QStringLiteral("-inf"), 12, 13},
        {QStringLiteral("1e300"), 12, 13},
    };
    for (const Case& c : cases) {
        {
            Settings settings(file());
            settings.setValue(QLatin1String(Settings::gridFontSizeKey), c.stored);
            settings.setValue(QLatin1String(Settings::editorFontSizeKey), c.stored);
        }
        Settings reread(file());
        EXPECT_EQ(reread.gridFontSize(), c.grid) << c.stored.toString().toStdString();
        EXPECT_EQ(reread.editorFontSize(), c.editor) << c.stored.toString().toStdString();
    }
}

TEST_F(SettingsTest, ChangesAreAnnounced)
{
    Settings settings(file());
    QSignalSpy spy(&settings, &Settings::changed);
    settings.setValue(QLatin1String(Settings::keepHistoryKey), false);
    settings.remove(QLatin1String(Settings::keepHistoryKey));
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.at(0).at(0).toString(), QStringLiteral("keepHistory"));
    EXPECT_TRUE(settings.keepHistory());
}

// A settings file that is no regular file (QSettings would wait on a pipe before any window
// shows) or is far larger than settings ever are is kept aside unread; the settings start from
// their defaults and are saved anew.
TEST_F(SettingsTest, AFileThatIsNoRegularFileIsSetAsideUnread)
{
    std::vector<SpecialFile> files = specialFiles();
    files.push_back({"a 2 MB file", [](const QByteArray& path) {
                         QFile f(QFile::decodeName(path));
                         return f.open(QIODevice::WriteOnly) && f.write(QByteArray(2 * 1024 * 1024, '#')) > 0; },
                     [](const QByteArray& path) { return QFileInfo(QFile::decodeName(path)).size() == 2 * 1024 * 1024; }});
    int n = 0;
    for (const SpecialFile& special : files) {
        SCOPED_TRACE(special.what);
        const QString path = dir.filePath(QStringLiteral("settings-%1.ini").arg(++n));
        ASSERT_TRUE(special.make(QFile::encodeName(path)));
        PipeWatch watch(path);
        {
            Settings settings(path);
            EXPECT_EQ(settings.rowsPerPage(), 1000);
            settings.setValue(QLatin1String(Settings::rowsPerPageKey), 200);
        }
        EXPECT_FALSE(watch.waited()) << "the settings waited for a writer";
        EXPECT_EQ(Settings(path).rowsPerPage(), 200);
        EXPECT_TRUE(QFileInfo(path).isFile());
        const QStringList aside = QDir(dir.path()).entryList({QFileInfo(path).fileName() + QStringLiteral(".unreadable-*")}, QDir::AllEntries | QDir::System | QDir::Hidden);
        ASSERT_EQ(aside.size(), 1);
        EXPECT_TRUE(special.is(QFile::encodeName(dir.filePath(aside[0]))));
    }

    // The application's own file, the one QSettings keeps for "Ovrin", is looked at the same way
    // (the program opened it also for the window frames, before any window showed).
    EXPECT_EQ(Settings::applicationFile(), QSettings(QStringLiteral("Ovrin"), QStringLiteral("Ovrin")).fileName());
    const QByteArray configHome = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral("config"))));
    const QString file = Settings::applicationFile();
    EXPECT_EQ(file, dir.filePath(QStringLiteral("config/Ovrin/Ovrin.conf")));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
    ASSERT_TRUE(specialFiles().front().make(QFile::encodeName(file)));
    {
        PipeWatch watch(file);
        const std::unique_ptr<QSettings> store(Settings::openApplicationStore(nullptr));
        EXPECT_FALSE(store->contains(QStringLiteral("connections/geometry")));
        EXPECT_FALSE(watch.waited()) << "the program's settings waited for a writer";
        EXPECT_EQ(store->fileName(), file);
    }
    EXPECT_EQ(QDir(QFileInfo(file).path()).entryList({QStringLiteral("Ovrin.conf.unreadable-*")}, QDir::System).size(), 1);
    if (configHome.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", configHome);
}

// A lock of the settings file that is no file (a folder, a pipe, a link to one) is set aside:
// QSettings would wait for it without end on every save.
TEST_F(SettingsTest, ALockThatIsNoFileIsSetAside)
{
    int n = 0;
    for (const SpecialFile& special : specialFiles()) {
        SCOPED_TRACE(special.what);
        const QString path = dir.filePath(QStringLiteral("locked-%1.ini").arg(++n));
        const QString lock = path + QStringLiteral(".lock");
        ASSERT_TRUE(special.make(QFile::encodeName(lock)));
        PipeWatch watch(lock);
        {
            Settings settings(path);
            settings.setValue(QLatin1String(Settings::rowsPerPageKey), 200);
        }
        EXPECT_FALSE(watch.waited()) << "the settings waited for a writer";
        EXPECT_EQ(Settings(path).rowsPerPage(), 200);
        const QStringList aside = QDir(dir.path()).entryList({QFileInfo(lock).fileName() + QStringLiteral(".unreadable-*")}, QDir::AllEntries | QDir::System | QDir::Hidden);
        ASSERT_EQ(aside.size(), 1);
        EXPECT_TRUE(special.is(QFile::encodeName(dir.filePath(aside[0]))));
    }
    // A folder there too.
    const QString path = dir.filePath(QStringLiteral("folder.ini"));
    ASSERT_TRUE(QDir().mkpath(path + QStringLiteral(".lock")));
    {
        Settings settings(path);
        settings.setValue(QLatin1String(Settings::rowsPerPageKey), 300);
    }
    EXPECT_EQ(Settings(path).rowsPerPage(), 300);
}

// The settings are the user's own: a file that another user owns, or that the group or others
// may write, is set aside unread (whoever can write it decides what Ovrin does), the user is
// told once why, and the settings start from their defaults. A new settings file is the
// user's alone, in a folder of the user's own, and stays so when QSettings rewrites it.
TEST_F(SettingsTest, AFileOthersMayWriteIsSetAsideWithANotice)
{
    static_cast<void>(Settings::takeSetAsideNotice());
    int n = 0;
    for (const ForeignFile& c : foreignFiles()) {
        SCOPED_TRACE(c.what);
        const QString path = dir.filePath(QStringLiteral("planted-%1.ini").arg(++n));
        {
            QFile planted(path);
            ASSERT_TRUE(planted.open(QIODevice::WriteOnly));
            planted.write("[General]\nrowsPerPage=50\n");
        }
        ASSERT_TRUE(c.make(QFile::encodeName(path)));
        {
            Settings settings(path);
            EXPECT_EQ(settings.rowsPerPage(), 1000) << "the planted value was read";
            settings.setValue(QLatin1String(Settings::rowsPerPageKey), 200);
        }
        const std::optional<FileNotice> notice = Settings::takeSetAsideNotice();
        ASSERT_TRUE(notice);
        const QStringList aside = QDir(dir.path()).entryList({QFileInfo(path).fileName() + QStringLiteral(".unreadable-*")});
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(notice->message, QStringLiteral("Indstillingsfilen kunne ikke læses. Den er gemt som %1, og Ovrin bruger "
                                                  "standardindstillingerne.")
                                       .arg(dir.filePath(aside[0])));
        EXPECT_EQ(notice->detail.toStdString(), c.reason);
        EXPECT_EQ(fileBytes(dir.filePath(aside[0])), "[General]\nrowsPerPage=50\n");
        struct stat written {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &written), 0);
        EXPECT_EQ(written.st_mode & 0777, 0600u);
        EXPECT_EQ(written.st_uid, ::geteuid());
        EXPECT_EQ(Settings(path).rowsPerPage(), 200);
        EXPECT_FALSE(Settings::takeSetAsideNotice()) << "the file written is read without a word";
    }

    // A first start: the folder and the file are the user's alone, and stay so once written.
    const QString fresh = dir.filePath(QStringLiteral("config/Ovrin/Ovrin.conf"));
    const mode_t umask = ::umask(0);
    {
        Settings settings(fresh);
        settings.setValue(QLatin1String(Settings::rowsPerPageKey), 300);
    }
    ::umask(umask);
    for (const auto& [path, mode] : {std::pair{fresh, 0600u}, std::pair{QFileInfo(fresh).path(), 0700u}}) {
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, mode) << path.toStdString();
    }
    EXPECT_EQ(Settings(fresh).rowsPerPage(), 300);
    EXPECT_FALSE(Settings::takeSetAsideNotice());
}

TEST(BookmarkTest, RecordsThePathWhileItIsReachable)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("data \u00e6\u00f8\u00e5.sqlite"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }

    const std::optional<QByteArray> file = Bookmark::create(path);
    const std::optional<QByteArray> folder = Bookmark::create(dir.path());
    ASSERT_TRUE(file && folder);
    EXPECT_EQ(Bookmark::resolve(*file), path);
    EXPECT_EQ(Bookmark::resolve(*folder), QDir::cleanPath(dir.path()));
    EXPECT_TRUE(Bookmark::startAccess(path));
    Bookmark::stopAccess(path);

    EXPECT_EQ(Bookmark::create(dir.filePath(QStringLiteral("missing"))), std::nullopt);
    EXPECT_EQ(Bookmark::create(QString()), std::nullopt);
    EXPECT_EQ(Bookmark::resolve(QByteArray("book\0mark", 9)), std::nullopt);
    EXPECT_EQ(Bookmark::resolve(path.toUtf8()), std::nullopt);  // a bare path is not a bookmark

    QFile::remove(path);
    EXPECT_EQ(Bookmark::resolve(*file), std::nullopt);
    EXPECT_FALSE(Bookmark::startAccess(path));
}

TEST(AppPathsTest, DataFolderSandboxFlagAndRealHome)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray oldData = qgetenv("XDG_DATA_HOME");
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toUtf8());
    const QString realHome = AppPaths::realHomeDirectory();
    qputenv("HOME", dir.path().toUtf8());

    const QString data = AppPaths::dataDirectory();
    EXPECT_EQ(data, dir.filePath(QStringLiteral("data/Ovrin")));
    EXPECT_TRUE(QDir(data).exists());
    struct stat folder {};
    ASSERT_EQ(::stat(QFile::encodeName(data).constData(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u) << "a fresh data folder is the user's alone";
    EXPECT_EQ(AppPaths::realHomeDirectory(), realHome);  // a moved $HOME does not move it
    EXPECT_FALSE(realHome.isEmpty());

    qunsetenv("APP_SANDBOX_CONTAINER_ID");
    EXPECT_FALSE(AppPaths::isSandboxed());
    qputenv("APP_SANDBOX_CONTAINER_ID", "");
    EXPECT_TRUE(AppPaths::isSandboxed());
    qunsetenv("APP_SANDBOX_CONTAINER_ID");

    qputenv("XDG_DATA_HOME", oldData);
    qputenv("HOME", oldHome);
}

TEST(AppPathsTest, HomeFoldersWrittenWithTilde)
{
    const passwd* root = getpwnam("root");
    ASSERT_TRUE(root && root->pw_dir);
    const QString rootHome = QDir::cleanPath(QString::fromLocal8Bit(root->pw_dir));
    const QString home = QStringLiteral("/home/ann");
    const std::vector<std::pair<QString, QString>> expanded = {
        {QStringLiteral("~"), home},
        {QStringLiteral("~/"), home + QStringLiteral("/")},
        {QStringLiteral("~/.ssh/id_ed25519"), home + QStringLiteral("/.ssh/id_ed25519")},
        {QStringLiteral("~root"), rootHome},
        {QStringLiteral("~root/.ssh/id_rsa"), rootHome + QStringLiteral("/.ssh/id_rsa")},
        {QStringLiteral("~no-such-account-ovrin/.ssh/id_rsa"), QStringLiteral("~no-such-account-ovrin/.ssh/id_rsa")},
        {QStringLiteral("/etc/key"), QStringLiteral("/etc/key")},
        {QStringLiteral("keys/~/k"), QStringLiteral("keys/~/k")},
        {QString(), QString()},
    };
    for (const auto& [path, full] : expanded)
        EXPECT_EQ(AppPaths::expandHome(path, home), full) << path.toStdString();
    EXPECT_EQ(AppPaths::expandHome(QStringLiteral("~/k")), AppPaths::realHomeDirectory() + QStringLiteral("/k"));

    const std::vector<std::pair<QString, QString>> abbreviated = {
        {home + QStringLiteral("/.ssh/k"), QStringLiteral("~/.ssh/k")},
        {home, home},
        {QStringLiteral("/home/anna/k"), QStringLiteral("/home/anna/k")},
        {QStringLiteral("/etc/key"), QStringLiteral("/etc/key")},
    };
    for (const auto& [path, shortened] : abbreviated)
        EXPECT_EQ(AppPaths::abbreviateHome(path, home), shortened) << path.toStdString();
    EXPECT_EQ(AppPaths::abbreviateHome(QStringLiteral("/k"), QString()), QStringLiteral("/k"));
}

// The application's files are the user's alone: a new file, and one that replaces a file
// others could read or write, is 0600.
TEST(AtomicFileTest, ReplacesWholeAsTheUsersAloneAndFollowsLinks)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.json"));
    ASSERT_TRUE(AtomicFile::write(path, "first").has_value());
    EXPECT_EQ(fileBytes(path), "first");
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    for (const mode_t mode : {0640u, 0666u}) {
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
        const QByteArray big(100000, 'x');
        ASSERT_TRUE(AtomicFile::write(path, big).has_value());
        EXPECT_EQ(fileBytes(path), big);
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u) << "over a file of mode " << std::oct << mode;
    }

    // Through a link the file it names is replaced, and the link stays.
    const QString link = dir.filePath(QStringLiteral("link.json"));
    ASSERT_TRUE(QFile::link(path, link));
    ASSERT_TRUE(AtomicFile::write(link, "through the link").has_value());
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(fileBytes(path), "through the link");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
              (QStringList{"history.json", "link.json"}));
    // Through a link to that link too: no link in the way is replaced.
    const QString outer = dir.filePath(QStringLiteral("outer.json"));
    ASSERT_TRUE(QFile::link(link, outer));
    ASSERT_TRUE(AtomicFile::write(outer, "through two links").has_value());
    EXPECT_TRUE(QFileInfo(outer).isSymLink());
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(fileBytes(path), "through two links");
    // Links that lead round to each other name no file.
    const QString loop = dir.filePath(QStringLiteral("loop.json"));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("loop2.json")), loop));
    ASSERT_TRUE(QFile::link(loop, dir.filePath(QStringLiteral("loop2.json"))));
    EXPECT_FALSE(AtomicFile::write(loop, "x").has_value());
    EXPECT_TRUE(QFileInfo(loop).isSymLink());

    const Expected<void, QString> noFolder = AtomicFile::write(dir.filePath(QStringLiteral("missing/history.json")), "x");
    EXPECT_FALSE(noFolder.has_value());
    EXPECT_TRUE(noFolder.error().contains(QStringLiteral("No such file or directory")))
        << noFolder.error().toStdString();
}

// Reading: a file that is missing is no failure; one that cannot be read, or whose bytes the
// reader refuses, is moved aside whole before anything replaces it, or reported when it cannot be.
TEST(AtomicFileTest, ReadsWholeOrSetsTheFileAside)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.json"));
    const auto acceptAll = [](const QByteArray&) -> Expected<void, QString> { return {}; };
    const auto refuseAll = [](const QByteArray&) -> Expected<void, QString> { return Unexpected(QStringLiteral("no list")); };

    const qint64 limit = 1024;

    EXPECT_EQ(AtomicFile::read(path, limit).status, AtomicFile::ReadStatus::missing);
    EXPECT_EQ(AtomicFile::readOrSetAside(path, limit, acceptAll).status, AtomicFile::LoadStatus::missing);

    ASSERT_TRUE(AtomicFile::write(path, "whole").has_value());
    const AtomicFile::ReadResult read = AtomicFile::read(path, limit);
    EXPECT_EQ(read.status, AtomicFile::ReadStatus::read);
    EXPECT_EQ(read.bytes, "whole");
    QByteArray seen;
    EXPECT_EQ(AtomicFile::readOrSetAside(path, limit, [&](const QByteArray& bytes) -> Expected<void, QString> {
                  seen = bytes;
                  return {};
              }).status,
              AtomicFile::LoadStatus::loaded);
    EXPECT_EQ(seen, "whole");
    EXPECT_EQ(fileBytes(path), "whole");

    const AtomicFile::LoadResult refused = AtomicFile::readOrSetAside(path, limit, refuseAll);
    EXPECT_EQ(refused.status, AtomicFile::LoadStatus::setAside);
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_TRUE(QFileInfo(refused.asidePath).fileName().startsWith(QStringLiteral("history.json.unreadable-")))
        << refused.asidePath.toStdString();
    EXPECT_EQ(fileBytes(refused.asidePath), "whole");
    EXPECT_EQ(refused.reason, QStringLiteral("no list")) << "the reader's reason";

    // A folder in the file's place cannot be read: it is set aside as well.
    ASSERT_TRUE(QDir().mkpath(path));
    EXPECT_EQ(AtomicFile::read(path, limit).status, AtomicFile::ReadStatus::unreadable);
    const AtomicFile::LoadResult folder = AtomicFile::readOrSetAside(path, limit, acceptAll);
    EXPECT_EQ(folder.status, AtomicFile::LoadStatus::setAside);
    EXPECT_TRUE(QFileInfo(folder.asidePath).isDir());
    EXPECT_EQ(folder.reason, AtomicFile::read(folder.asidePath, limit).reason) << "the system's reason";
    EXPECT_FALSE(folder.reason.isEmpty());

    // A file that cannot be moved is left where it is, and the caller learns it is stuck.
    const QString unmovable = QStringLiteral("/proc/self/status");
    ASSERT_EQ(AtomicFile::read(unmovable, 1024 * 1024).status, AtomicFile::ReadStatus::read);
    const AtomicFile::LoadResult stuck = AtomicFile::readOrSetAside(unmovable, 1024 * 1024, refuseAll);
    EXPECT_EQ(stuck.status, AtomicFile::LoadStatus::stuck);
    EXPECT_EQ(stuck.reason, QStringLiteral("no list"));
}

// Only a regular file is read, and only within the caller's limit. A pipe is not opened (that
// would wait for a writer), nor a device (/dev/zero never ends); each is set aside whole.
TEST(AtomicFileTest, OnlyRegularFilesWithinTheLimitAreRead)
{
    QTemporaryDir dir;
    const auto acceptAll = [](const QByteArray&) -> Expected<void, QString> { return {}; };
    const QString path = dir.filePath(QStringLiteral("history.json"));
    ASSERT_TRUE(AtomicFile::write(path, "12345").has_value());
    EXPECT_EQ(AtomicFile::read(path, 5).bytes, "12345");
    EXPECT_EQ(AtomicFile::read(path, 4).status, AtomicFile::ReadStatus::tooLarge);
    const AtomicFile::LoadResult large = AtomicFile::readOrSetAside(path, 4, acceptAll);
    EXPECT_EQ(large.status, AtomicFile::LoadStatus::setAside);
    EXPECT_EQ(fileBytes(large.asidePath), "12345");

    // A link to a regular file is followed.
    const QString target = dir.filePath(QStringLiteral("target.json"));
    ASSERT_TRUE(AtomicFile::write(target, "through the link").has_value());
    ASSERT_TRUE(QFile::link(target, path));
    EXPECT_EQ(AtomicFile::read(path, 1024).bytes, "through the link");

    std::vector<SpecialFile> files = specialFiles();
    files.insert(files.end(), deviceLinks().begin(), deviceLinks().end());
    int n = 0;
    for (const SpecialFile& special : files) {
        SCOPED_TRACE(special.what);
        const QString file = dir.filePath(QStringLiteral("special-%1.json").arg(++n));
        ASSERT_TRUE(special.make(QFile::encodeName(file)));
        PipeWatch watch(file);
        const AtomicFile::ReadResult read = AtomicFile::read(file, 1024);
        const AtomicFile::LoadResult load = AtomicFile::readOrSetAside(file, 1024, acceptAll);
        EXPECT_FALSE(watch.waited()) << "the reader waited for a writer";
        EXPECT_EQ(read.status, AtomicFile::ReadStatus::unreadable);
        EXPECT_FALSE(read.reason.isEmpty());
        EXPECT_TRUE(read.bytes.isEmpty());
        EXPECT_EQ(load.status, AtomicFile::LoadStatus::setAside);
        EXPECT_TRUE(special.is(QFile::encodeName(load.asidePath))) << "moved whole, unread";
        EXPECT_FALSE(QFileInfo(file).exists() || QFileInfo(file).isSymLink());
    }
}

// One of the application's own files is read only while it is the user's and no one else may
// write it, as OpenSSH takes its own: another user's file, or one the group or others may
// write, is unreadable, saying why, and set aside whole. A file from outside is read whoever
// owns it.
TEST(AtomicFileTest, OwnFilesOfAnotherUserOrWritableByOthersAreNotRead)
{
    QTemporaryDir dir;
    const auto acceptAll = [](const QByteArray&) -> Expected<void, QString> { return {}; };
    std::vector<ForeignFile> cases = {{"mode 0600", 0600, 0, nullptr}, {"mode 0644", 0644, 0, nullptr}, {"mode 0400", 0400, 0, nullptr}};
    cases.insert(cases.end(), foreignFiles().begin(), foreignFiles().end());
    cases.push_back({"mode 0602", 0602, 0, "Andre brugere kan skrive i filen (rettigheder 0602), så Ovrin bruger den ikke."});
    int n = 0;
    for (const ForeignFile& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = dir.filePath(QStringLiteral("own-%1.json").arg(++n));
        ASSERT_TRUE(AtomicFile::write(path, "[]").has_value());
        ASSERT_TRUE(c.make(QFile::encodeName(path)));

        EXPECT_EQ(AtomicFile::read(path, 1024).bytes, "[]") << "a file from outside";
        const AtomicFile::ReadResult own = AtomicFile::read(path, 1024, AtomicFile::Origin::own);
        if (!c.reason) {
            EXPECT_EQ(own.status, AtomicFile::ReadStatus::read);
            EXPECT_EQ(AtomicFile::readOrSetAside(path, 1024, acceptAll).status, AtomicFile::LoadStatus::loaded);
            continue;
        }
        EXPECT_EQ(own.status, AtomicFile::ReadStatus::unreadable);
        EXPECT_TRUE(own.bytes.isEmpty());
        EXPECT_EQ(own.reason.toStdString(), c.reason);
        bool accepted = false;
        const AtomicFile::LoadResult load = AtomicFile::readOrSetAside(path, 1024, [&](const QByteArray&) -> Expected<void, QString> {
            accepted = true;
            return {};
        });
        EXPECT_FALSE(accepted);
        EXPECT_EQ(load.status, AtomicFile::LoadStatus::setAside);
        EXPECT_EQ(load.reason.toStdString(), c.reason);
        EXPECT_FALSE(QFileInfo::exists(path));
        struct stat aside {};
        ASSERT_EQ(::stat(QFile::encodeName(load.asidePath).constData(), &aside), 0);
        EXPECT_EQ(aside.st_mode & 0777, c.mode) << "moved whole, as it was";
        EXPECT_EQ(aside.st_uid, c.ownerId());
        EXPECT_EQ(fileBytes(load.asidePath), "[]");
    }

    // Through a link, the file it names is judged.
    const QString target = dir.filePath(QStringLiteral("open.json"));
    ASSERT_TRUE(AtomicFile::write(target, "[]").has_value());
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0666), 0);
    const QString link = dir.filePath(QStringLiteral("link.json"));
    ASSERT_TRUE(QFile::link(target, link));
    EXPECT_EQ(AtomicFile::read(link, 1024, AtomicFile::Origin::own).status, AtomicFile::ReadStatus::unreadable);
}

// Folders the application makes are the user's alone, whatever the process's umask.
TEST(AtomicFileTest, FoldersAreMadeForTheUserAlone)
{
    QTemporaryDir dir;
    const mode_t umask = ::umask(0);
    const QString nested = dir.filePath(QStringLiteral("share/Ovrin/Queries"));
    const Expected<void, QString> made = AtomicFile::makeFolder(nested);
    ::umask(umask);
    ASSERT_TRUE(made.has_value()) << made.error().toStdString();
    for (const QString& folder : {dir.filePath(QStringLiteral("share")), dir.filePath(QStringLiteral("share/Ovrin")), nested}) {
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u) << folder.toStdString();
    }
}

// A link is followed to replace the file it names, but never to replace a pipe or a device
// (which, for root, would replace the device for everyone): what is no regular file stays.
TEST(AtomicFileTest, NeverReplacesWhatIsNoRegularFile)
{
    QTemporaryDir dir;
    int n = 0;
    for (const SpecialFile& special : specialFiles()) {
        SCOPED_TRACE(special.what);
        const QString path = dir.filePath(QStringLiteral("special-%1.json").arg(++n));
        ASSERT_TRUE(special.make(QFile::encodeName(path)));
        PipeWatch watch(path);
        const Expected<void, QString> written = AtomicFile::write(path, "new");
        EXPECT_FALSE(watch.waited());
        EXPECT_FALSE(written.has_value());
        EXPECT_TRUE(written.error().startsWith(QFileInfo(path).isSymLink() ? QFileInfo(path).symLinkTarget() : path))
            << written.error().toStdString();
        EXPECT_TRUE(special.is(QFile::encodeName(path)));
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot).size(), n)
        << "no file left behind";
}

// A folder that cannot be made is named with the system's reason: a save into it must not be
// reported as a file missing from it.
TEST(AtomicFileTest, MakeFolderNamesTheFolderThatCouldNotBeMadeAndWhy)
{
    QTemporaryDir dir;
    const QString nested = dir.filePath(QStringLiteral("a/b/c"));
    EXPECT_TRUE(AtomicFile::makeFolder(nested).has_value());
    EXPECT_TRUE(QFileInfo(nested).isDir());
    EXPECT_TRUE(AtomicFile::makeFolder(nested).has_value());

    ASSERT_TRUE(AtomicFile::write(dir.filePath(QStringLiteral("file")), "x").has_value());
    EXPECT_EQ(AtomicFile::makeFolder(dir.filePath(QStringLiteral("file/Queries"))).error(),
              dir.filePath(QStringLiteral("file: ")) + QString::fromLocal8Bit(std::strerror(ENOTDIR)));

    const QString readOnly = dir.filePath(QStringLiteral("data"));
    ASSERT_TRUE(QDir().mkpath(readOnly));
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(readOnly).constData(), 0555), 0);
    {
        const UnprivilegedUser user;
        ASSERT_TRUE(user.ok());
        EXPECT_EQ(AtomicFile::makeFolder(readOnly + QStringLiteral("/Queries")).error(),
                  readOnly + QStringLiteral("/Queries: ") + QString::fromLocal8Bit(std::strerror(EACCES)));
    }
    ::chmod(QFile::encodeName(readOnly).constData(), 0755);
}

// A disk that fills up in the middle of the write: small files (which a buffered writer keeps
// in memory until the end) and large ones alike report the failure and leave the old file.
TEST(AtomicFileTest, FullDiskIsReportedAndTheOldFileStaysWhole)
{
    struct Case {
        qsizetype newSize;
        rlim_t limit;
    };
    for (const Case c : {Case{10 * 1024, 4 * 1024}, Case{15 * 1024, 8192}, Case{40 * 1024, 20 * 1024},
                         Case{1024 * 1024, 64 * 1024}}) {
        SCOPED_TRACE(c.newSize);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("connections.json"));
        const QByteArray old = QByteArray("{\"old\": true}\n").repeated(50);
        ASSERT_TRUE(AtomicFile::write(path, old).has_value());

        Expected<void, QString> written = Expected<void, QString>();
        {
            FileSizeLimit full(c.limit);
            written = AtomicFile::write(path, QByteArray(c.newSize, 'n'));
        }
        EXPECT_FALSE(written.has_value());
        EXPECT_TRUE(written.error().contains(QStringLiteral("File too large"))) << written.error().toStdString();
        EXPECT_TRUE(written.error().contains(path));
        EXPECT_EQ(fileBytes(path), old);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
                  QStringList{"connections.json"});
    }
}

// A process ended in the middle of a write (here by the file size limit's own signal, as
// SIGKILL or a power cut would) leaves the old file whole and no half-written file beside it.
TEST(AtomicFileTest, AProcessEndedMidWriteLeavesNothingBehind)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("connections.json"));
    const QByteArray old = QByteArray("{\"old\": true}\n").repeated(50);
    ASSERT_TRUE(AtomicFile::write(path, old).has_value());

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rlimit limited{};
        getrlimit(RLIMIT_FSIZE, &limited);
        limited.rlim_cur = 4096;
        setrlimit(RLIMIT_FSIZE, &limited);
        std::signal(SIGXFSZ, SIG_DFL);
        static_cast<void>(AtomicFile::write(path, QByteArray(64 * 1024, 'n')));  // killed inside
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "the writer ran to its end";
    EXPECT_EQ(fileBytes(path), old);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
              QStringList{"connections.json"});
}

}  // namespace

// The fallback is made only when the icon is first drawn, stands in for a name the theme does
// not have, and copies of the icon share what was looked up.
TEST(ThemeIconTest, FallbackIsMadeWhenFirstDrawnAndCopiesShareIt)
{
    int made = 0;
    const QIcon icon = themeIcon(QStringLiteral("ovrin-no-such-icon"), [&made] {
        ++made;
        QPixmap red(16, 16);
        red.fill(Qt::red);
        return QIcon(red);
    });
    EXPECT_FALSE(icon.isNull());
    EXPECT_EQ(made, 0);

    const QImage drawn = icon.pixmap(16, 16).toImage();
    EXPECT_EQ(made, 1);
    EXPECT_EQ(drawn.size(), QSize(16, 16));
    EXPECT_EQ(drawn.pixelColor(8, 8), QColor(Qt::red));
    EXPECT_EQ(icon.availableSizes(), QList<QSize>{QSize(16, 16)});

    QIcon copy = icon;
    copy.detach();
    EXPECT_EQ(copy.pixmap(16, 16).toImage().pixelColor(8, 8), QColor(Qt::red));
    EXPECT_EQ(made, 1);
}

// The extension buttons' icons come late but the same as the style's own; others pass through.
TEST(DeferredIconStyleTest, GivesTheBaseStylesIcons)
{
    DeferredIconStyle style(QStyleFactory::create(QStringLiteral("Fusion")));
    const std::unique_ptr<QStyle> reference(QStyleFactory::create(QStringLiteral("Fusion")));
    for (QStyle::StandardPixmap which : {QStyle::SP_ToolBarHorizontalExtensionButton,
                                         QStyle::SP_ToolBarVerticalExtensionButton, QStyle::SP_DialogOpenButton}) {
        SCOPED_TRACE(int(which));
        const QIcon icon = style.standardIcon(which);
        const QIcon expected = reference->standardIcon(which);
        EXPECT_FALSE(icon.isNull());
        EXPECT_EQ(icon.availableSizes(), expected.availableSizes());
        EXPECT_EQ(icon.pixmap(16, 16).toImage(), expected.pixmap(16, 16).toImage());
        QIcon copy = icon;
        copy.detach();
        EXPECT_EQ(copy.pixmap(16, 16).toImage(), expected.pixmap(16, 16).toImage());
    }
}

// Every colour that tells a state, as text or as a tinted symbol, reads against the window on a
// light palette and on a dark one (3:1, the least for large text and symbols).
TEST(StatusColorsTest, StateColoursReadOnALightAndADarkWindow)
{
    const auto luminance = [](const QColor& c) {
        const auto linear = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
    };
    const auto contrast = [&](const QColor& a, const QColor& b) {
        const double la = luminance(a), lb = luminance(b);
        return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
    };
    for (const QColor window : {QColor(0xef, 0xef, 0xef), QColor(0x35, 0x35, 0x35)}) {
        QPalette palette;
        palette.setColor(QPalette::Window, window);
        palette.setColor(QPalette::WindowText, window.lightness() < 128 ? Qt::white : Qt::black);
        SCOPED_TRACE(window.name().toStdString());
        for (const StatusColor state : {StatusColor::warning, StatusColor::pending, StatusColor::success}) {
            SCOPED_TRACE(static_cast<int>(state));
            EXPECT_GE(contrast(statusTextColor(state, palette), window), 3.0);
            EXPECT_GE(contrast(statusSymbolColor(state, palette), window), 3.0);
        }
        for (const SymbolTint tint : {SymbolTint::success, SymbolTint::warning, SymbolTint::danger}) {
            SCOPED_TRACE(static_cast<int>(tint));
            EXPECT_GE(contrast(tintColour(tint, palette), window), 3.0);
        }
    }
}

// A disabled icon reads fainter than the same icon enabled, on a light window and on a dark one
// (where the base style's greyed copy of a light icon came out as bright as the icon itself).
TEST(DisabledIconStyleTest, ADisabledIconIsFainterOnALightAndADarkWindow)
{
    DisabledIconStyle style(QStyleFactory::create(QStringLiteral("Fusion")));
    const struct {
        const char* name;
        QColor window;
        QColor glyph;
    } cases[] = {
        {"light window, dark icon", QColor(0xef, 0xef, 0xef), QColor(0x2e, 0x34, 0x36)},
        {"dark window, light icon", QColor(0x35, 0x35, 0x35), QColor(0xee, 0xee, 0xee)},
        {"dark window, mid-grey icon", QColor(0x35, 0x35, 0x35), QColor(0xbe, 0xbe, 0xbe)},
    };
    // How far the icon's centre, drawn on the window, stands out from the window.
    const auto standsOut = [](const QPixmap& icon, const QColor& window) {
        QImage shown(icon.size(), QImage::Format_ARGB32);
        shown.fill(window);
        QPainter painter(&shown);
        painter.drawPixmap(0, 0, icon);
        painter.end();
        return std::abs(qGray(shown.pixel(8, 8)) - qGray(window.rgb()));
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QPixmap glyph(16, 16);
        glyph.fill(Qt::transparent);
        QPainter painter(&glyph);
        painter.fillRect(QRect(4, 4, 8, 8), c.glyph);
        painter.end();
        QStyleOption option;
        option.palette.setColor(QPalette::Window, c.window);
        option.palette.setColor(QPalette::Light, c.window.lightness() < 128 ? c.window.lighter(150) : Qt::white);
        const QPixmap disabled = style.generatedIconPixmap(QIcon::Disabled, glyph, &option);
        ASSERT_EQ(disabled.size(), glyph.size());
        const int enabled = standsOut(glyph, c.window);
        EXPECT_LT(standsOut(disabled, c.window), enabled / 2) << "enabled stands out by " << enabled;
        EXPECT_GT(standsOut(disabled, c.window), 0) << "still there";
        EXPECT_EQ(qAlpha(disabled.toImage().pixel(0, 0)), 0) << "clear around it stays clear";
    }
}
