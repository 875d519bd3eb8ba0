// The sidebar over a wide schema: one filter keystroke (the workspace narrows its objects,
// the sidebar's model and list redraw) and one page of scrolling, at 20,000 objects beside
// 200, on real SQLite files opened through the workspace. Printed: the median time per
// keystroke and per scroll step at each size and their ratios. Goal: a keystroke at 20,000
// costs at most 100x the one at 200 (linear), and scrolling costs about the same at both
// sizes (rows are drawn on demand, no widget per row). --quick: fewer rounds.
#include "median.h"
#include "connections/ConnectionStore.h"
#include "platform/Settings.h"
#include "workspace/SidebarModel.h"
#include "workspace/SidebarView.h"
#include "workspace/Workspace.h"

#include <sqlite3.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QThread>
#include <QTreeView>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

bool makeDatabase(const QString& path, int tables)
{
    sqlite3* db = nullptr;
    if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK)
        return false;
    std::string sql = "BEGIN;";
    for (int i = 0; i < tables; ++i)
        sql += "CREATE TABLE tabel_" + std::to_string(i) + (i % 3 ? "_kunder" : "_ordrer") + "(id INTEGER);";
    sql += "COMMIT;";
    const bool ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

struct Sidebar {
    std::unique_ptr<ConnectionStore> store;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<Workspace> workspace;
    std::unique_ptr<SidebarView> view;
};

std::unique_ptr<Sidebar> open(const QTemporaryDir& dir, int tables)
{
    const QString path = dir.path() + QStringLiteral("/t%1.sqlite").arg(tables);
    if (!makeDatabase(path, tables))
        return nullptr;
    auto s = std::make_unique<Sidebar>();
    s->store = std::make_unique<ConnectionStore>(dir.path());
    s->settings = std::make_unique<Settings>(dir.path() + QStringLiteral("/settings.ini"));
    ConnectionConfig config;
    config.kind = DatabaseKind::sqlite;
    config.sqlitePath = path;
    WorkspaceEnvironment env;
    env.store = s->store.get();
    env.settings = s->settings.get();
    env.dataDirectory = dir.path();
    s->workspace = std::make_unique<Workspace>(config, env);
    s->view = std::make_unique<SidebarView>(s->workspace.get());
    s->view->resize(260, 800);
    s->view->show();
    s->workspace->connect();
    QElapsedTimer waited;
    waited.start();
    while (s->workspace->catalog()->objects().size() != tables) {
        if (waited.elapsed() > 120000)
            return nullptr;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(1);
    }
    return s;
}

// Milliseconds per keystroke: typing "ordrer" letter by letter, then clearing it; with
// `draw` the list is drawn after each one.
double keystroke(Sidebar& s, int rounds, bool draw)
{
    const QString word = QStringLiteral("ordrer");
    std::vector<double> times;
    for (int r = 0; r < rounds; ++r) {
        for (qsizetype n = 0; n <= word.size(); ++n) {
            const QString text = n == word.size() ? QString() : word.left(n + 1);
            QElapsedTimer timer;
            timer.start();
            s.view->filterField()->setText(text);
            if (draw)
                s.view->list()->viewport()->repaint();
            times.push_back(timer.nsecsElapsed() / 1e6);
        }
    }
    return median(times);
}

// Milliseconds per page of scrolling, drawn.
double scrolling(Sidebar& s, int rounds)
{
    QScrollBar* bar = s.view->list()->verticalScrollBar();
    std::vector<double> times;
    for (int r = 0; r < rounds; ++r) {
        for (int step = 0; step < 20; ++step) {
            QElapsedTimer timer;
            timer.start();
            bar->setValue((bar->value() + bar->pageStep()) % (bar->maximum() + 1));
            s.view->list()->viewport()->repaint();
            times.push_back(timer.nsecsElapsed() / 1e6);
        }
    }
    return median(times);
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
    const int rounds = quick ? 2 : 10;
    QTemporaryDir dir;
    std::unique_ptr<Sidebar> small = open(dir, 200);
    std::unique_ptr<Sidebar> large = open(dir, 20000);
    if (!small || !large) {
        std::fprintf(stderr, "could not open the benchmark databases\n");
        return 1;
    }
    // Interleaved, so both sizes see the same machine load.
    std::vector<double> keySmall, keyLarge, drawnSmall, drawnLarge, scrollSmall, scrollLarge;
    for (int r = 0; r < 3; ++r) {
        keySmall.push_back(keystroke(*small, rounds, false));
        keyLarge.push_back(keystroke(*large, rounds, false));
        drawnSmall.push_back(keystroke(*small, rounds, true));
        drawnLarge.push_back(keystroke(*large, rounds, true));
        scrollSmall.push_back(scrolling(*small, rounds));
        scrollLarge.push_back(scrolling(*large, rounds));
    }
    const double ks = median(keySmall), kl = median(keyLarge);
    const double ds = median(drawnSmall), dl = median(drawnLarge);
    const double ss = median(scrollSmall), sl = median(scrollLarge);
    std::printf("filter keystroke:  200 objects %.3f ms, 20,000 objects %.3f ms, ratio %.1fx (goal <= 100x)\n", ks, kl,
                kl / ks);
    std::printf("  and drawn:       200 objects %.3f ms, 20,000 objects %.3f ms, ratio %.1fx\n", ds, dl, dl / ds);
    std::printf("scroll one page:   200 objects %.3f ms, 20,000 objects %.3f ms, ratio %.1fx\n", ss, sl, sl / ss);
    const bool perRowWidgets = large->view->list()->indexWidget(large->view->model()->index(0, 0)) != nullptr;
    std::printf("widgets per row: %s\n", perRowWidgets ? "yes" : "none");
    return kl / ks <= 100 && !perRowWidgets ? 0 : 2;
}
