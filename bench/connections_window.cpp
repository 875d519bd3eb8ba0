// The connections window with 10,000 saved connections (as many as connections.json holds)
// beside 100, through the front end's own window and store (offscreen): a search typed into
// "Søg i forbindelser" key by key and then erased key by key, the list drawn after each key.
// Printed: the longest and the median time per keystroke at each size (the longest is the
// longest the GUI thread is held by a key), the time until the window first shows the full
// list, and the process's peak memory. Goal: the longest keystroke at 10,000 <= 50 ms.
// --connections N measures N instead of 10,000 and --keys N types only the first N keys (a
// build with a widget per row needs minutes per key at 10,000); --quick: one round, not three.
#include "connections/AppModel.h"
#include "connections/ConnectionStore.h"
#include "connections/ConnectionsFile.h"
#include "shell/ConnectionList.h"
#include "shell/ConnectionsWindow.h"
#include "workspace/WorkspaceWindowGroup.h"

#include "connection_lists.h"
#include "median.h"
#include "offscreen_app.h"
#include "process_memory.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

struct Measured {
    std::vector<double> keys;
    double firstShown = 0;
};

Measured measure(int count, int rounds, qsizetype keys)
{
    QTemporaryDir dir;
    Measured out;
    if (!ConnectionsFile::write(dir.filePath(QStringLiteral("connections.json")), bench::connectionList(count)).has_value()) {
        std::fprintf(stderr, "could not write the list of %d connections\n", count);
        return out;
    }
    ConnectionStore store(dir.path());
    AppModel app(store);
    WorkspaceWindowGroup workspaces(store);
    QElapsedTimer shown;
    shown.start();
    ConnectionsWindow window(app, workspaces);
    window.show();
    window.list()->viewport()->repaint();
    out.firstShown = double(shown.nsecsElapsed()) / 1e6;
    const QString typed = QStringLiteral("kunde 12").left(keys);
    for (int r = 0; r < rounds; ++r) {
        const auto key = [&](auto press) {
            QElapsedTimer timer;
            timer.start();
            press();
            window.list()->viewport()->repaint();
            out.keys.push_back(double(timer.nsecsElapsed()) / 1e6);
        };
        for (const QChar c : typed)
            key([&] { QTest::keyClick(window.searchField(), c.toLatin1()); });
        for (qsizetype n = 0; n < typed.size(); ++n)
            key([&] { QTest::keyClick(window.searchField(), Qt::Key_Backspace); });
    }
    if (window.list()->count() < count)
        std::fprintf(stderr, "the list shows %d rows for %d connections\n", window.list()->count(), count);
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    bench::OffscreenApp app(argc, argv);
    const QStringList args = app.arguments();
    const int rounds = app.quick() ? 1 : 3;
    const qsizetype at = args.indexOf(QStringLiteral("--connections"));
    const int large = at >= 0 && at + 1 < args.size() ? args[at + 1].toInt() : 10000;
    const qsizetype keysAt = args.indexOf(QStringLiteral("--keys"));
    const qsizetype keys = keysAt >= 0 && keysAt + 1 < args.size() ? args[keysAt + 1].toInt() : 8;

    const Measured small = measure(100, rounds, keys);
    const double before = processMemory::MiB("VmHWM");
    const Measured big = measure(large, rounds, keys);
    const double peak = processMemory::MiB("VmHWM");
    std::printf("search keystroke, drawn:  100 connections median %.2f ms, longest %.2f ms\n", median(small.keys), worst(small.keys));
    std::printf("                          %d connections median %.2f ms, longest %.2f ms (goal <= 50 ms)\n", large,
                median(big.keys), worst(big.keys));
    std::printf("window first shows the list: 100 connections %.1f ms, %d connections %.1f ms\n", small.firstShown, large,
                big.firstShown);
    std::printf("peak memory: %.1f MB (%.1f MB before the window with %d connections)\n", peak, before, large);
    return worst(big.keys) <= 50 ? 0 : 2;
}
