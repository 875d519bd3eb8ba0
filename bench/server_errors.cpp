// A server's long message on the screens that show it, through the front end's own models and
// widgets (offscreen) and the real engine:
//   - login: a server on the loopback refuses the login with an 8 MB FATAL (one line of words),
//     until the workspace window's "Kunne ikke forbinde" page is shown and painted;
//   - query: a run in a query tab fails with a 7.4 MB error of 200,000 lines (a SQLite trigger's
//     RAISE), until the tab's error panel is shown and painted.
// For each: the wall time, the longest time the GUI thread did not get back to its event loop
// (a 1 ms timer's largest gap), the process's peak memory over the step above what it held
// before, and the height the screen showing the message asks for (the failed page's least
// height, the error panel's preferred one) beside the window's. Medians of 3 rounds
// (OVRIN_BENCH_ROUNDS; --quick: 1 round). Goals: longest stall <= 50 ms, the screen no taller
// than the window, peak memory a few times the message's size.
#include "event_loop.h"
#include "gui_stall.h"
#include "median.h"
#include "offscreen_app.h"
#include "process_memory.h"
#include "refusing_server.h"

#include "connections/AppModel.h"
#include "connections/ConnectionStore.h"
#include "editor/QueryDocument.h"
#include "editor/QueryEditorView.h"
#include "tab/ErrorPanel.h"
#include "platform/Settings.h"
#include "workspace/Workspace.h"
#include "workspace/WorkspaceView.h"

#include <QElapsedTimer>
#include <QFile>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Measured {
    std::vector<double> ms, stall, peakMB, window, asked;
};

// One window of the step: its own folder, store and workspace.
class Window {
public:
    Window(const QString& folder, const ConnectionConfig& config) : store_(folder), settings_(folder + QStringLiteral("/settings.ini"))
    {
        env_.store = &store_;
        env_.settings = &settings_;
        env_.dataDirectory = folder;
        workspace_ = std::make_unique<Workspace>(config, env_);
        view_ = std::make_unique<WorkspaceView>(workspace_.get(), store_, &app_);
        view_->resize(1280, 800);
        view_->show();
        bench::spinFor(50);
    }
    ~Window()
    {
        workspace_->disconnect();
        bench::spinFor(200);
        view_.reset();
        workspace_.reset();
        bench::spinFor(100);
    }

    Workspace& workspace() { return *workspace_; }
    WorkspaceView& view() { return *view_; }

    // `step` started and waited for until `done`, then the window painted; `asked` is the
    // height the screen that shows the message asks for.
    void measure(Measured& m, const std::function<void()>& step, const std::function<bool()>& done,
                 const std::function<int()>& asked)
    {
        bench::StallWatch watch;
        bench::spinFor(100);
        processMemory::resetPeak();
        const double before = processMemory::MiB("VmRSS");
        QElapsedTimer t;
        watch.start();
        t.start();
        step();
        bench::spinUntil(done);
        view_->repaint();
        QCoreApplication::processEvents();
        m.ms.push_back(double(t.nsecsElapsed()) / 1e6);
        m.stall.push_back(watch.stop());
        m.peakMB.push_back(processMemory::MiB("VmHWM") - before);
        m.window.push_back(view_->height());
        m.asked.push_back(asked());
    }

private:
    ConnectionStore store_;
    Settings settings_;
    AppModel app_{store_};
    WorkspaceEnvironment env_;
    std::unique_ptr<Workspace> workspace_;
    std::unique_ptr<WorkspaceView> view_;
};

// About `bytes` of words on one line.
std::string oneLine(size_t bytes)
{
    std::string text = "FATAL:  ";
    while (text.size() < bytes)
        text += "no pg_hba.conf entry for host \"127.0.0.1\", user \"bench\", database \"bench\", no encryption ";
    return text;
}

// `lines` lines of about `bytes` in all, quoted for SQL.
std::string quotedLines(int lines, size_t bytes)
{
    const size_t width = bytes / size_t(lines);
    std::string text;
    text.reserve(bytes + 64);
    for (int i = 0; i < lines; ++i) {
        std::string line = "linje " + std::to_string(i) + ": 'kolonnen' er for lang";
        line.resize(width - 1, '.');
        text += line;
        text += '\n';
    }
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("''") : std::string(1, c);
    return quoted + "'";
}

void report(const char* name, double messageMB, const Measured& m)
{
    std::printf("%s (a %.1f MB message):\n", name, messageMB);
    std::printf("  shown and painted   %9.1f ms\n", median(m.ms));
    std::printf("  longest GUI stall   %9.1f ms (worst %.1f; goal <= 50)\n", median(m.stall), worst(m.stall));
    std::printf("  peak memory         %9.1f MB above what the process held (worst %.1f)\n", median(m.peakMB), worst(m.peakMB));
    std::printf("  screen asks for     %9.0f px of height (the window has %.0f)\n", worst(m.asked), median(m.window));
}

}  // namespace

int main(int argc, char** argv)
{
    bench::OffscreenApp app(argc, argv);
    const int rounds = app.quick() ? 1 : roundsOr(3);

    const std::string fatal = oneLine(8 * 1000 * 1000);
    RefusingServer server(fatal);
    ConnectionConfig refused;
    refused.name = QStringLiteral("Afvist");
    refused.kind = DatabaseKind::postgres;
    refused.host = QStringLiteral("127.0.0.1");
    refused.port = server.port();
    refused.user = QStringLiteral("bench");
    refused.database = QStringLiteral("bench");
    refused.sslMode = SSLMode::disable;
    refused.savePassword = false;

    const QString dbPath = app.homeFile(QStringLiteral("bench.db"));
    const std::string raised = quotedLines(200000, 7400 * 1000);
    {
        sqlite3* db = nullptr;
        const std::string sql = "CREATE TABLE t(a); CREATE TRIGGER refuse BEFORE INSERT ON t BEGIN SELECT RAISE(ABORT, "
            + raised + "); END;";
        if (sqlite3_open(dbPath.toUtf8().constData(), &db) != SQLITE_OK
            || sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "could not make the database: %s\n", sqlite3_errmsg(db));
            return 1;
        }
        sqlite3_close(db);
    }
    ConnectionConfig file;
    file.name = QStringLiteral("Fil");
    file.kind = DatabaseKind::sqlite;
    file.sqlitePath = dbPath;

    Measured login, query;
    qsizetype errorSize = 0;
    for (int r = 0; r < rounds; ++r) {
        {
            Window window(app.homeFile(QStringLiteral("login-%1").arg(r)), refused);
            window.measure(
                login, [&] { window.workspace().connect(); },
                [&] { return window.view().page() == WorkspaceView::Page::failed; },
                [&] { return window.view().pageWidget()->minimumSizeHint().height(); });
            if (!window.workspace().state().message.contains(QStringLiteral("no pg_hba.conf entry"))) {
                std::fprintf(stderr, "the login failed otherwise: %s\n", qPrintable(window.workspace().state().message.left(200)));
                return 1;
            }
        }
        {
            Window window(app.homeFile(QStringLiteral("query-%1").arg(r)), file);
            bool connected = false;
            window.workspace().connect([&] { connected = true; });
            bench::spinUntil([&] { return connected; });
            QueryDocument* doc = window.workspace().newQuery();
            bench::spinUntil([&] { return qobject_cast<QueryEditorView*>(window.view().tabScreen()) != nullptr; });
            bench::spinFor(200);
            window.measure(
                query, [&] { doc->run(QStringLiteral("INSERT INTO t VALUES (1)")); },
                [&] { return !doc->running() && doc->error(); },
                [&] { return window.view().pageWidget()->findChild<ErrorPanel*>()->sizeHint().height(); });
            errorSize = doc->error()->size();
            if (errorSize < 7000000) {
                std::fprintf(stderr, "the run failed otherwise: %s\n", qPrintable(doc->error()->left(200)));
                return 1;
            }
        }
        std::fprintf(stderr, ".");
    }
    std::fprintf(stderr, "\n");
    std::printf("median of %d rounds\n", rounds);
    report("login refused: the failed page", double(fatal.size()) / 1e6, login);
    report("query error: the query tab's error panel", double(errorSize) / 1e6, query);
    return 0;
}
