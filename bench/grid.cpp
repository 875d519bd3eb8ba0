// The data grid and the exports over real engine results from a SQLite table of ten columns,
// in one run, as ratios:
//   1. a grid over a large result (default 2M rows) against a small one (default 20,000 rows),
//      scrolled to random places: paint cost per frame and cells read per frame
//      (goal ≤ 1.2×: the cost follows the visible cells, not the row count); the grid's own
//      memory on top of the result (goal ≤ 5% of the result); time to first paint;
//   2. exporting a result (default 1M rows) to CSV against `sqlite3 -csv` writing the same rows
//      (goal ≤ 1.0× its time); the export's peak memory above the result (goal ≤ 64 MB);
//   3. select all + copy of a result (default 100,000 rows).
// Sizes: --grid-rows N --small-rows N --export-rows N --copy-rows N --frames N, or --quick
// for a reduced run while developing.
#include "bench_result.h"
#include "browser/DataGridView.h"
#include "browser/Exporter.h"
#include "engine/QueryResult.h"
#include "ovrin/engine.h"

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QTemporaryDir>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double residentMiB()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The highest resident size seen while it lives, sampled every few milliseconds.
class PeakSampler {
public:
    PeakSampler() : thread_([this] {
        while (!stop_) {
            double now = residentMiB();
            double seen = peak_.load();
            while (now > seen && !peak_.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    })
    {
    }
    double stop()
    {
        stop_ = true;
        thread_.join();
        return std::max(peak_.load(), residentMiB());
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<double> peak_{0};
    std::thread thread_;
};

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
    const double beforeResult = residentMiB();
    std::unique_ptr<ResultSource> source = query(path, rows);
    run.resultMiB = residentMiB() - beforeResult;

    const double beforeGrid = residentMiB();
    QImage frame(1280, 800, QImage::Format_ARGB32_Premultiplied);
    auto start = Clock::now();
    DataGridView grid(nullptr, 12);
    grid.resize(1280, 800);
    grid.setSource(source.get());
    grid.show();
    grid.render(&frame);
    run.firstPaint = secondsSince(start);
    run.gridMiB = residentMiB() - beforeGrid;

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

double shellCsvSeconds(const std::string& path, int rows, const std::string& out)
{
    std::fflush(stdout);
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const std::string sql = "SELECT * FROM t LIMIT " + std::to_string(rows);
        if (!freopen(out.c_str(), "w", stdout))
            _exit(126);
        execlp("sqlite3", "sqlite3", "-csv", "-header", path.c_str(), sql.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return secondsSince(start);
}

int argument(int argc, char** argv, const char* name, int fallback)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0)
            return std::atoi(argv[i + 1]);
    }
    return fallback;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    bool quick = false;
    for (int i = 1; i < argc; ++i)
        quick = quick || std::strcmp(argv[i], "--quick") == 0;
    const int gridRows = argument(argc, argv, "--grid-rows", quick ? 200000 : 2000000);
    const int smallRows = argument(argc, argv, "--small-rows", quick ? 2000 : 20000);
    const int exportRows = argument(argc, argv, "--export-rows", quick ? 100000 : 1000000);
    const int copyRows = argument(argc, argv, "--copy-rows", quick ? 10000 : 100000);
    const int frames = argument(argc, argv, "--frames", quick ? 50 : 200);

    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("bench.db")).toStdString();
    std::printf("building a %d-row table...\n", std::max({gridRows, exportRows, copyRows}));
    makeTable(path, std::max({gridRows, exportRows, copyRows}));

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

    // 2. CSV export against the sqlite3 shell.
    {
        const std::string shellOut = dir.filePath(QStringLiteral("shell.csv")).toStdString();
        const double shell = shellCsvSeconds(path, exportRows, shellOut);
        std::unique_ptr<ResultSource> source = query(path, exportRows);
        const QString ours = dir.filePath(QStringLiteral("ours.csv"));
        const double before = residentMiB();
        PeakSampler sampler;
        const auto start = Clock::now();
        const std::optional<QString> failure =
            Exporter::writeFile(ours, *source, std::nullopt, GridExport::Format::csv);
        const double seconds = secondsSince(start);
        const double peak = sampler.stop();
        if (failure) {
            std::fprintf(stderr, "export failed: %s\n", qPrintable(*failure));
            return 1;
        }
        std::printf("export %d rows to CSV: %.3f s, sqlite3 -csv %.3f s\n", exportRows, seconds, shell);
        std::printf("RATIO export CSV time / sqlite3 -csv: %.2f (goal <= 1.0)\n", seconds / shell);
        std::printf("RATIO export peak memory above the result: %.1f MiB (goal <= 64)\n", peak - before);
    }

    // 3. Select all and copy.
    {
        std::unique_ptr<ResultSource> source = query(path, copyRows);
        DataGridView grid(nullptr, 12);
        grid.resize(1280, 800);
        grid.setSource(source.get());
        const auto start = Clock::now();
        grid.selectAll();
        grid.copySelection();
        const double seconds = secondsSince(start);
        std::printf("select all + copy of %d rows: %.3f s, %lld characters\n", copyRows, seconds,
                    static_cast<long long>(QGuiApplication::clipboard()->text().size()));
    }
    return 0;
}
