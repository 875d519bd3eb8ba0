// SIGTERM and SIGHUP (a logout, a shutdown) end the application the way "Afslut" does: the
// event loop ends, the workspace windows close and write their query tabs, text typed within
// the last second included. The application runs here as the program runs it, in this
// process, with its folders in a temporary home.
#include "connections/ConnectionStore.h"
#include "editor/QueryDocument.h"
#include "editor/QueryEditorView.h"
#include "editor/SQLTextView.h"
#include "platform/MemorySecretStore.h"
#include "shell/OvrinApplication.h"
#include "workspace/Workspace.h"
#include "workspace/WorkspaceView.h"
#include "workspace/WorkspaceWindow.h"
#include "workspace/WorkspaceWindowGroup.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <sqlite3.h>

namespace {

TEST(Termination, SigtermAndSighupQuitTheWayAfslutDoesAndKeepTheLastTyping)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    for (const char* folder : {"data", "config", "runtime"})
        ASSERT_TRUE(QDir(home.path()).mkpath(QString::fromLatin1(folder)));
    QFile::setPermissions(home.filePath(QStringLiteral("runtime")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_RUNTIME_DIR", home.filePath(QStringLiteral("runtime")).toUtf8());
    SecretStore::setShared(std::make_unique<MemorySecretStore>());

    const QString database = home.filePath(QStringLiteral("lager.sqlite"));
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(database.toUtf8().constData(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE items(id INTEGER PRIMARY KEY);", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    ConnectionStore& store = ConnectionStore::shared();
    ConnectionConfig config;
    config.name = QStringLiteral("Lager");
    config.kind = DatabaseKind::sqlite;
    config.sqlitePath = database;
    ASSERT_TRUE(store.upsert(config).has_value());
    const QString queries = store.folder() + QStringLiteral("/Queries/")
        + config.id.toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".json");
    // A tab saved earlier: once it is back, the file has been read and may be written.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(queries).absolutePath()));
    QFile saved(queries);
    ASSERT_TRUE(saved.open(QIODevice::WriteOnly));
    saved.write(R"([{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","title":"Forespørgsel 1","text":"SELECT 1"}])");
    saved.close();

    const struct {
        const char* name;
        int signal;
    } cases[] = {{"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto ovrin = std::make_unique<OvrinApplication>();
        ASSERT_FALSE(ovrin->startOrHandOver({QStringLiteral("ovrin")}, home.path()));
        WorkspaceWindowGroup::shared().open(config.id);
        auto* window = qobject_cast<WorkspaceWindow*>(WorkspaceWindowGroup::shared().window(config.id));
        ASSERT_TRUE(window);
        ASSERT_TRUE(QTest::qWaitFor([&] {
            return window->workspace() && window->workspace()->state().kind == ConnectionState::Kind::connected
                && !window->workspace()->tabList()->tabs().isEmpty();
        },
                                    20000));
        auto* screen = qobject_cast<QueryEditorView*>(window->view()->tabScreen());
        ASSERT_TRUE(screen);
        const QString typed = QStringLiteral(" -- typed just before %1").arg(QLatin1String(c.name));
        screen->editor()->setFocus();
        QTest::keyClick(screen->editor(), Qt::Key_End, Qt::ControlModifier);
        QTest::keyClicks(screen->editor(), typed);
        ASSERT_TRUE(screen->document()->text().endsWith(typed));

        // The signal arrives while the application runs; it must end the run, not the process.
        QTimer::singleShot(0, [number = c.signal] { ::raise(number); });
        QTimer failsafe;
        failsafe.setSingleShot(true);
        QObject::connect(&failsafe, &QTimer::timeout, [] { QApplication::exit(99); });
        failsafe.start(20000);
        EXPECT_EQ(QApplication::exec(), 0) << "the signal did not end the event loop";
        failsafe.stop();
        ovrin.reset();

        EXPECT_TRUE(QTest::qWaitFor([&] {
            QFile file(queries);
            return file.open(QIODevice::ReadOnly) && QString::fromUtf8(file.readAll()).contains(typed);
        },
                                    10000))
            << "the last typing was not written to " << queries.toStdString();
    }
    SecretStore::setShared(nullptr);
}

}  // namespace
