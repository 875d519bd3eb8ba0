// The TablePlus import of large lists, through the front end's own reader and window
// (offscreen):
//   - reading a binary Connections.plist of 80,000 entries beside one of 8,000, as the import
//     does off the GUI thread: ten times the entries should take about ten times as long (goal:
//     ratio <= 50; a reader that fetches each entry by its position takes over a hundred times
//     as long, its walks outgrowing the caches);
//   - importing through the connections window a list of 30,000 entries of a database kind
//     this program does not open, until its summary is shown, and a list of 80,000 entries
//     (more than connections.json holds, so it is refused): the longest time the GUI thread
//     did not get back to its event loop (a 1 ms timer's largest gap), the summary's height.
// Goal: longest GUI stall <= 50 ms, the summary no taller than the screen. Printed with the
// process's peak memory. --quick: one round instead of three.
#include "connections/AppModel.h"
#include "connections/ConnectionStore.h"
#include "connections/TablePlusImport.h"
#include "shell/ConnectionsWindow.h"
#include "workspace/WorkspaceWindowGroup.h"

#include "gui_stall.h"
#include "median.h"
#include "offscreen_app.h"
#include "process_memory.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>

#include <plist/plist.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// A binary property list of `count` connections of `driver`, two keys each.
QByteArray connectionList(int count, const char* driver)
{
    plist_t list = plist_new_array();
    for (int i = 0; i < count; ++i) {
        plist_t entry = plist_new_dict();
        plist_dict_set_item(entry, "ConnectionName", plist_new_string(QByteArray("Kunde " + QByteArray::number(i)).constData()));
        plist_dict_set_item(entry, "Driver", plist_new_string(driver));
        plist_array_append_item(list, entry);
    }
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(list, &bytes, &length);
    plist_free(list);
    QByteArray out(bytes, qsizetype(length));
    plist_to_bin_free(bytes);
    return out;
}

double readingTime(const QByteArray& bytes, int expected)
{
    QElapsedTimer timer;
    timer.start();
    const Expected<TablePlusImport, EngineError> read = importTablePlus(bytes, QByteArray(), QStringLiteral("bench"));
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    if (!read.has_value() || read.value().imported.size() != expected)
        std::fprintf(stderr, "the list of %d was not read whole\n", expected);
    return ms;
}

struct Shown {
    double stall = 0;
    int height = 0;
};

// The import of the file through the window, until its alert is shown.
Shown importThroughWindow(const QString& file)
{
    QTemporaryDir dir;
    ConnectionStore store(dir.path());
    AppModel app(store);
    WorkspaceWindowGroup workspaces(store);
    ConnectionsWindow window(app, workspaces);
    window.show();
    QCoreApplication::processEvents();
    Shown out;
    bench::StallWatch watch;
    window.importFromTablePlus(file);
    QElapsedTimer waited;
    waited.start();
    QMessageBox* shown = nullptr;
    while (!shown && waited.elapsed() < 3600 * 1000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        for (QMessageBox* box : window.findChildren<QMessageBox*>()) {
            if (box->isVisible())
                shown = box;
        }
    }
    if (!shown) {
        std::fprintf(stderr, "no summary was shown\n");
        return out;
    }
    shown->repaint();
    QCoreApplication::processEvents();
    out.stall = watch.longest();
    out.height = shown->height();
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    bench::OffscreenApp app(argc, argv);
    const int rounds = app.quick() ? 1 : 3;
    QTemporaryDir dir;

    const QByteArray small = connectionList(8000, "PostgreSQL"), large = connectionList(80000, "PostgreSQL");
    std::vector<double> smallTimes, largeTimes;
    for (int r = 0; r < rounds; ++r) {
        smallTimes.push_back(readingTime(small, 8000));
        largeTimes.push_back(readingTime(large, 80000));
    }
    const double s = median(smallTimes), l = median(largeTimes);
    std::printf("RATIO reading a binary list: 80,000 entries %.1f ms, 8,000 entries %.1f ms, ratio %.1f (goal <= 50)\n", l, s,
                l / std::max(s, 0.001));

    const auto save = [&](const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        return path;
    };
    const QString skipped = save(QStringLiteral("skipped.plist"), connectionList(30000, "MySQL"));
    const QString tooMany = save(QStringLiteral("toomany.plist"), large);
    std::vector<double> skippedStalls, tooManyStalls;
    int height = 0;
    for (int r = 0; r < rounds; ++r) {
        const Shown summary = importThroughWindow(skipped);
        skippedStalls.push_back(summary.stall);
        height = summary.height;
        tooManyStalls.push_back(importThroughWindow(tooMany).stall);
    }
    const int screen = QGuiApplication::primaryScreen()->availableGeometry().height();
    std::printf("import of 30,000 skipped entries: longest GUI stall %.1f ms (goal <= 50 ms), summary %d px high (screen %d px)\n",
                median(skippedStalls), height, screen);
    std::printf("import of 80,000 entries (refused): longest GUI stall %.1f ms (goal <= 50 ms)\n", median(tooManyStalls));
    std::printf("peak memory: %.1f MB\n", processMemory::MiB("VmHWM"));
    return l / std::max(s, 0.001) <= 50 && median(skippedStalls) <= 50 && height <= screen ? 0 : 2;
}
