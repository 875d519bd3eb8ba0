// The data grid and the exports over real engine results from a SQLite table of ten columns,
// in one run, as ratios:
//   1. a grid over a large result (default 2M rows) against a small one (default 20,000 rows),
//      scrolled to random places: paint cost per frame and cells read per frame
//      (goal ≤ 1.2×: the cost follows the visible cells, not the row count); the grid's own
//      memory on top of the result (goal ≤ 5% of the result); time to first paint;
//   2. select all + copy of a result (default 100,000 rows).
// The export is measured through the app's ExportJob in bench_export.
// Sizes: --grid-rows N --small-rows N --copy-rows N --frames N, or --quick
// for a reduced run while developing.
#include "bench_result.h"
#include "engine/QueryResult.h"
#include "grid/DataGridView.h"
#include "grid/GridActions.h"
#include "ovrin/engine.h"
#include "process_memory.h"

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct GridRun {
    double firstPaint = 0;
    double perFrame = 0;
    double cellsPerFrame = 0;
    double gridMiB = 0;
    double resultMiB = 0;
};

GridRun runGrid(const std::string& path, int rows, int frames)
{
    GridRun run;
    const double beforeResult = processMemory::MiB("VmRSS");
    std::unique_ptr<ResultSource> source = query(path, rows);
    run.resultMiB = processMemory::MiB("VmRSS") - beforeResult;

    const double beforeGrid = processMemory::MiB("VmRSS");
    QImage frame(1280, 800, QImage::Format_ARGB32_Premultiplied);
    auto start = Clock::now();
    DataGridView grid(nullptr, 12);
    grid.resize(1280, 800);
    grid.setSource(source.get());
    grid.show();
    grid.render(&frame);
    run.firstPaint = secondsSince(start);
    run.gridMiB = processMemory::MiB("VmRSS") - beforeGrid;

    std::mt19937 random(42);
    std::uniform_int_distribution<int> place(0, rows - 1);
    source->cellReads = 0;
    start = Clock::now();
    for (int i = 0; i < frames; ++i) {
        grid.scrollTo(grid.model()->index(place(random), 0), QAbstractItemView::PositionAtCenter);
        grid.render(&frame);
    }
    run.perFrame = secondsSince(start) / frames;
    run.cellsPerFrame = double(source->cellReads) / frames;
    return run;
}

int argument(int argc, char** argv, const char* name, int fallback)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0)
            return std::atoi(argv[i + 1]);
    }
    return fallback;
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    bool quick = false;
    for (int i = 1; i < argc; ++i)
        quick = quick || std::strcmp(argv[i], "--quick") == 0;
    const int gridRows = argument(argc, argv, "--grid-rows", quick ? 200000 : 2000000);
    const int smallRows = argument(argc, argv, "--small-rows", quick ? 2000 : 20000);
    const int copyRows = argument(argc, argv, "--copy-rows", quick ? 10000 : 100000);
    const int frames = argument(argc, argv, "--frames", quick ? 50 : 200);

    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("bench.db")).toStdString();
    std::printf("building a %d-row table...\n", std::max({gridRows, copyRows}));
    makeTable(path, std::max({gridRows, copyRows}));

    // 1. The grid, large against small.
    const GridRun small = runGrid(path, smallRows, frames);
    const GridRun large = runGrid(path, gridRows, frames);
    std::printf("grid %d rows: first paint %.1f ms, %.3f ms and %.0f cells per frame, grid %.1f MiB over a %.1f MiB result\n",
                smallRows, small.firstPaint * 1e3, small.perFrame * 1e3, small.cellsPerFrame, small.gridMiB,
                small.resultMiB);
    std::printf("grid %d rows: first paint %.1f ms, %.3f ms and %.0f cells per frame, grid %.1f MiB over a %.1f MiB result\n",
                gridRows, large.firstPaint * 1e3, large.perFrame * 1e3, large.cellsPerFrame, large.gridMiB,
                large.resultMiB);
    std::printf("RATIO grid paint per frame %d/%d rows: %.2f (goal <= 1.2)\n", gridRows, smallRows,
                large.perFrame / small.perFrame);
    std::printf("RATIO grid cells per frame %d/%d rows: %.2f (goal <= 1.2)\n", gridRows, smallRows,
                large.cellsPerFrame / small.cellsPerFrame);
    std::printf("RATIO grid memory / result memory at %d rows: %.3f (goal <= 0.05)\n", gridRows,
                large.gridMiB / large.resultMiB);

    // 2. Select all and copy.
    {
        std::unique_ptr<ResultSource> source = query(path, copyRows);
        DataGridView grid(nullptr, 12);
        grid.resize(1280, 800);
        grid.setSource(source.get());
        const auto start = Clock::now();
        grid.selectAll();
        grid.actions().copySelection();
        const double seconds = secondsSince(start);
        std::printf("select all + copy of %d rows: %.3f s, %lld characters\n", copyRows, seconds,
                    static_cast<long long>(QGuiApplication::clipboard()->text().size()));
    }
    return 0;
}
