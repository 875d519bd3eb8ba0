// What a hostile or damaged file of the program's own costs the GUI thread, each beside the
// same step with an ordinary file, in interleaved rounds (offscreen, through the front end's own
// store, windows and workspace on a SQLite file):
//   - connections.json of 10,000 connections under one id, beside 10,000 with ids of their own:
//     the time from reading the store to the connections window's first painted list (all of
//     it on the GUI thread, so it is also the longest stall);
//   - a connection named by 50,000 combining marks on one letter, and one of a 1 MB name, beside
//     a short name, among 100 in the connections window: the window's first painted list, and
//     the longest of ten repaints of the list;
//   - Queries/<id>.json of 3,000 query tabs, and three tabs with a 100,000-character title
//     first, beside three short ones: the longest GUI stall from connect until every restored
//     tab is in the strip and painted, and the widest tab in the strip (a tab wider than the
//     window hides the ones after it).
// Goals: the repeated ids within three times the unique ones (the file is written back once
// with the new ids); a longest stall <= 100 ms in the other hostile cases.
// OVRIN_BENCH_ROUNDS sets the rounds (3; --quick: 1).
#include "connection_lists.h"
#include "event_loop.h"
#include "gui_stall.h"
#include "median.h"
#include "offscreen_app.h"

#include "connections/AppModel.h"
#include "connections/ConnectionStore.h"
#include "connections/ConnectionsFile.h"
#include "platform/Settings.h"
#include "shell/ConnectionList.h"
#include "shell/ConnectionsWindow.h"
#include "workspace/SavedQueries.h"
#include "workspace/TabButton.h"
#include "workspace/TabStrip.h"
#include "workspace/Workspace.h"
#include "workspace/WorkspaceView.h"
#include "workspace/WorkspaceWindowGroup.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

double msSince(const QElapsedTimer& t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

void writeOrExit(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        std::exit(1);
    }
}

// From the store's read of connections.json to the window's first painted list.
double firstWindow(const QString& folder, const ConnectionsFile::Contents& contents)
{
    writeOrExit(folder + QStringLiteral("/connections.json"), ConnectionsFile::encode(contents));
    QElapsedTimer t;
    t.start();
    ConnectionStore store(folder);
    AppModel app(store);
    WorkspaceWindowGroup workspaces(store);
    ConnectionsWindow window(app, workspaces);
    window.show();
    window.list()->viewport()->repaint();
    const double ms = msSince(t);
    if (store.connections().size() != contents.connections.size()) {
        std::fprintf(stderr, "the store holds %lld connections of %lld\n", qlonglong(store.connections().size()),
                     qlonglong(contents.connections.size()));
        std::exit(1);
    }
    return ms;
}

struct Painted {
    double firstShown = 0;
    double longestRepaint = 0;
};

// 100 connections, the first named `name`: the first painted list, then ten repaints.
Painted paintedList(const QString& folder, const QString& name)
{
    ConnectionsFile::Contents contents = bench::connectionList(100);
    contents.connections.first().name = name;
    contents.connections.first().lastUsed = referenceSeconds(QDateTime::currentDateTime());
    writeOrExit(folder + QStringLiteral("/connections.json"), ConnectionsFile::encode(contents));
    ConnectionStore store(folder);
    AppModel app(store);
    WorkspaceWindowGroup workspaces(store);
    Painted out;
    QElapsedTimer t;
    t.start();
    ConnectionsWindow window(app, workspaces);
    window.resize(900, 700);
    window.show();
    window.list()->viewport()->repaint();
    out.firstShown = msSince(t);
    bench::spinFor(20);
    for (int i = 0; i < 10; ++i) {
        t.restart();
        // Drawn whether or not the platform has exposed the window.
        window.list()->viewport()->grab();
        out.longestRepaint = std::max(out.longestRepaint, msSince(t));
    }
    return out;
}

struct Restored {
    double stall = 0;
    double ms = 0;
    int widestTab = 0;
    qsizetype tabs = 0;
};

// A workspace window on an empty SQLite file whose query tabs' file holds `queries`: connect,
// until the tabs are restored and painted.
Restored restoredTabs(const QString& folder, const QString& dbPath, const QList<SavedQuery>& queries,
                      bench::StallWatch& watch)
{
    ConnectionConfig config;
    config.kind = DatabaseKind::sqlite;
    config.sqlitePath = dbPath;
    writeOrExit(QStringLiteral("%1/Queries/%2.json").arg(folder, uuidText(config.id)), SavedQueries::encode(queries));
    ConnectionStore store(folder);
    Settings settings(folder + QStringLiteral("/settings.ini"));
    AppModel app(store);
    WorkspaceEnvironment env;
    env.store = &store;
    env.settings = &settings;
    env.dataDirectory = folder;
    Workspace workspace(config, env);
    WorkspaceView view(&workspace, store, &app);
    view.resize(1280, 800);
    view.show();
    bench::spinFor(50);
    Restored out;
    QElapsedTimer t;
    watch.start();
    t.start();
    bool finished = false;
    workspace.connect([&] { finished = true; });
    bench::spinUntil([&] { return finished; });
    // Every restored tab has its button (they are made a slice at a time).
    bench::spinUntil([&] { return view.tabStrip() && view.tabStrip()->complete(); });
    bench::spinFor(100);
    view.repaint();
    out.ms = msSince(t);
    out.stall = watch.stop();
    out.tabs = workspace.tabList()->tabs().size();
    if (view.tabStrip()) {
        for (TabButton* b : view.tabStrip()->buttons())
            out.widestTab = std::max(out.widestTab, b->width());
    }
    // Nothing restored is written back by the bench.
    workspace.disconnect();
    bench::spinFor(50);
    return out;
}

QList<SavedQuery> queryTabs(int count, const QString& firstTitle)
{
    QList<SavedQuery> queries;
    for (int i = 0; i < count; ++i)
        queries.append({QUuid::createUuid(), i == 0 ? firstTitle : QStringLiteral("Forespørgsel %1").arg(i + 1),
                        QStringLiteral("SELECT %1;").arg(i)});
    return queries;
}

}  // namespace

int main(int argc, char** argv)
{
    bench::OffscreenApp app(argc, argv);
    const int rounds = app.quick() ? 1 : roundsOr(3);
    int round = 0;
    const auto folder = [&](const char* what) {
        return app.homeFile(QStringLiteral("%1-%2").arg(QString::fromLatin1(what), QString::number(++round)));
    };

    // connections.json
    const ConnectionsFile::Contents unique = bench::connectionList(10000);
    ConnectionsFile::Contents oneId = unique;
    for (ConnectionConfig& c : oneId.connections)
        c.id = oneId.connections.first().id;
    std::vector<double> uniqueMs, oneIdMs;
    for (int r = 0; r < rounds; ++r) {
        uniqueMs.push_back(firstWindow(folder("unique"), unique));
        oneIdMs.push_back(firstWindow(folder("one-id"), oneId));
        std::fprintf(stderr, ".");
    }
    std::printf("connections.json of 10,000 connections, to the window's first painted list (all on the GUI thread):\n");
    std::printf("  ids of their own  %9.1f ms\n", median(uniqueMs));
    std::printf("  all under one id  %9.1f ms  (x%.1f, the one write back included; goal <= x3)\n", median(oneIdMs),
                median(oneIdMs) / median(uniqueMs));
    bool met = median(oneIdMs) <= 3 * median(uniqueMs);

    // Long names in the connections list.
    const struct {
        const char* what;
        QString name;
    } names[] = {
        {"short name", QStringLiteral("Kunde 0 test")},
        {"50,000 combining marks", QStringLiteral("a") + QString(50000, QChar(0x0301))},
        {"1 MB name", QStringLiteral("Kunde ").repeated(1000000 / 6)},
    };
    std::vector<Painted> painted[3];
    for (int r = 0; r < rounds; ++r) {
        for (int n = 0; n < 3; ++n)
            painted[n].push_back(paintedList(folder("names"), names[n].name));
        std::fprintf(stderr, ".");
    }
    std::printf("a connection's name among 100 in the connections window:\n");
    const double shortRepaint = spreadOf(painted[0], &Painted::longestRepaint).median;
    for (int n = 0; n < 3; ++n) {
        const double repaint = spreadOf(painted[n], &Painted::longestRepaint).median;
        std::printf("  %-24s first painted list %8.1f ms, longest of 10 repaints %8.1f ms (x%.1f; goal <= 100 ms)\n",
                    names[n].what, spreadOf(painted[n], &Painted::firstShown).median, repaint, repaint / shortRepaint);
        met = met && repaint <= 100 && spreadOf(painted[n], &Painted::firstShown).median <= 100;
    }

    // Saved query tabs.
    const QString dbPath = app.homeFile(QStringLiteral("bench.db"));
    writeOrExit(dbPath, {});
    const struct {
        const char* what;
        QList<SavedQuery> queries;
    } files[] = {
        {"3 tabs", queryTabs(3, QStringLiteral("Forespørgsel 1"))},
        {"3,000 tabs", queryTabs(3000, QStringLiteral("Forespørgsel 1"))},
        {"a 100,000-character title", queryTabs(3, QStringLiteral("Titel ").repeated(100000 / 6))},
    };
    std::vector<Restored> restored[3];
    bench::StallWatch watch;
    for (int r = 0; r < rounds; ++r) {
        for (int f = 0; f < 3; ++f)
            restored[f].push_back(restoredTabs(folder("queries"), dbPath, files[f].queries, watch));
        std::fprintf(stderr, ".");
    }
    std::fprintf(stderr, "\n");
    std::printf("connecting a workspace window (1280 px wide) whose query tabs' file holds:\n");
    const double shortStall = spreadOf(restored[0], &Restored::stall).median;
    for (int f = 0; f < 3; ++f) {
        const double stall = spreadOf(restored[f], &Restored::stall).median;
        std::printf("  %-26s %8.1f ms, longest stall %8.1f ms (x%.1f; goal <= 100 ms), %lld tabs, widest tab %d px\n",
                    files[f].what, spreadOf(restored[f], &Restored::ms).median, stall, stall / shortStall,
                    qlonglong(restored[f].back().tabs), restored[f].back().widestTab);
        met = met && stall <= 100 && restored[f].back().widestTab < 1280 / 2;
    }
    return met ? 0 : 2;
}
