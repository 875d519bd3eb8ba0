// Reading a history.json of 250 MB that holds three million small runs (newest first), of
// which the history keeps 500, through the front end's own QueryHistory (offscreen): from the
// history's making until it has loaded,
//   - the wall time;
//   - the longest time the GUI thread did not get back to its event loop (a 1 ms timer's gap);
//   - the process's peak memory over the load, and what it still holds once loaded (as it is,
//     and once the allocator has returned what is free), above what it held before (the file's
//     bytes alone are 250 MB).
// Beside it, the same file cut to its first 500 runs, as a ratio. Medians of 3 interleaved
// rounds (OVRIN_BENCH_ROUNDS; --quick: 1 round of a 25 MB file).
// Goals: longest stall <= 50 ms; peak memory in proportion to the file's bytes and the runs
// kept (about the file's size); nothing held once loaded beyond the runs kept.
#include "event_loop.h"
#include "gui_stall.h"
#include "median.h"
#include "process_memory.h"

#include "connections/ConnectionConfig.h"
#include "editor/QueryHistory.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// A history.json of `runs` small runs as the history writes them, newest first.
QByteArray historyFile(qsizetype runs)
{
    QByteArray out;
    out.reserve(runs * 90);
    out += '[';
    // Dates as the history writes them (referenceSeconds), in whole seconds.
    const qint64 now = qint64(referenceSeconds(QDateTime::currentDateTime()));
    for (qsizetype i = 0; i < runs; ++i) {
        if (i)
            out += ',';
        out += "{\"date\":" + QByteArray::number(now - i) + ",\"id\":\""
            + QUuid::createUuid().toByteArray(QUuid::WithoutBraces).toUpper() + "\",\"sql\":\"SELECT "
            + QByteArray::number(i) + "\"}";
    }
    out += ']';
    return out;
}

struct Round {
    double ms = 0, stall = 0, peakMB = 0, heldMB = 0, trimmedMB = 0;
};

Round load(const QString& path)
{
    malloc_trim(0);
    QCoreApplication::processEvents();
    processMemory::resetPeak();
    const double before = processMemory::MiB("VmRSS");
    Round out;
    bench::StallWatch watch;
    QElapsedTimer t;
    t.start();
    {
        QueryHistory history(path);
        bench::spinUntil([&] { return history.loaded(); });
        QCoreApplication::processEvents();
        out.ms = double(t.nsecsElapsed()) / 1e6;
        out.stall = watch.longest();
        out.peakMB = processMemory::MiB("VmHWM") - before;
        out.heldMB = processMemory::MiB("VmRSS") - before;
        malloc_trim(0);
        out.trimmedMB = processMemory::MiB("VmRSS") - before;
        if (history.entries().size() != QueryHistory::limit || !history.loadNotice().isEmpty())
            std::fprintf(stderr, "the history holds %lld runs: %s\n", (long long)history.entries().size(), qPrintable(history.loadNotice()));
    }
    QCoreApplication::processEvents();
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const bool quick = app.arguments().contains(QStringLiteral("--quick"));
    const int rounds = quick ? 1 : roundsOr(3);
    const qsizetype runs = quick ? 300000 : 3000000;

    QTemporaryDir dir;
    const QString large = dir.filePath(QStringLiteral("large/history.json"));
    const QString kept = dir.filePath(QStringLiteral("kept/history.json"));
    qint64 largeBytes = 0;
    for (const auto& [path, count] : {std::pair{large, runs}, std::pair{kept, QueryHistory::limit}}) {
        QDir().mkpath(QFileInfo(path).path());
        const QByteArray bytes = historyFile(count);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return 1;
        if (path == large)
            largeBytes = bytes.size();
    }

    std::vector<Round> largeRounds, keptRounds;
    for (int r = 0; r < rounds; ++r) {
        largeRounds.push_back(load(large));
        keptRounds.push_back(load(kept));
        std::fprintf(stderr, ".");
    }
    std::fprintf(stderr, "\n");

    std::printf("history.json of %lld runs (%.1f MB) beside one of %lld, median of %d interleaved rounds (range)\n",
                (long long)runs, double(largeBytes) / 1e6, (long long)QueryHistory::limit, rounds);
    struct Measure {
        const char* label;
        double Round::*field;
        const char* unit;
    };
    const Measure measures[] = {{"loaded", &Round::ms, "ms"},
                                {"longest GUI stall", &Round::stall, "ms"},
                                {"peak memory above before", &Round::peakMB, "MB"},
                                {"held once loaded", &Round::heldMB, "MB"},
                                {"held, freed memory returned", &Round::trimmedMB, "MB"}};
    for (const Measure& m : measures) {
        const auto [largeMedian, largeLow, largeHigh] = spreadOf(largeRounds, m.field);
        const auto [keptMedian, keptLow, keptHigh] = spreadOf(keptRounds, m.field);
        std::printf("RATIO %-30s %lld runs %9.1f %s (%.1f-%.1f)  %lld runs %7.1f %s (%.1f-%.1f)  ratio %7.2f\n", m.label,
                    (long long)runs, largeMedian, m.unit, largeLow, largeHigh, (long long)QueryHistory::limit, keptMedian,
                    m.unit, keptLow, keptHigh, largeMedian / std::max(keptMedian, 0.001));
    }
    return 0;
}
