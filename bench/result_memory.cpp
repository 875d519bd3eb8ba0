// Memory of a large query result shown in the data grid, beside the engine's result alone, in one
// run, as a ratio of peak resident sizes (goal ≤ 1.15×). Each side runs in its own child process:
//   engine: the engine's C functions run the query and hold its result;
//   grid:   the same query through the front end's QueryResult, shown in a DataGridView under Qt
//           (offscreen) and painted, as a query tab shows it.
// Sizes: --rows N (default 1,000,000 rows of ten columns), or --quick (100,000 rows).
#include "bench_result.h"
#include "grid/DataGridView.h"

#include <QApplication>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>

namespace {

int holdEngineResult(const std::string& path, int rows)
{
    const std::string options = "{\"kind\":\"sqlite\",\"path\":\"" + path + "\"}";
    OvrinConn* conn = engine_connect(options.c_str(), nullptr);
    if (!conn)
        return 2;
    const std::string request =
        "{\"sql\":\"SELECT * FROM t LIMIT " + std::to_string(rows) + "\",\"max_rows\":" + std::to_string(rows) + "}";
    OvrinResult* result = engine_query(conn, request.c_str(), nullptr);
    engine_close(conn);
    if (!result)
        return 3;
    const bool whole = result_row_count(result) == uint64_t(rows);
    result_free(result);
    return whole ? 0 : 4;
}

int showInGrid(const std::string& path, int rows, char* program)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int argc = 1;
    char* argv[] = {program, nullptr};
    QApplication app(argc, argv);
    std::unique_ptr<ResultSource> source = query(path, rows);
    if (source->rowCount() != rows)
        return 4;
    DataGridView grid(nullptr, 12);
    grid.resize(1280, 800);
    grid.setSource(source.get());
    grid.show();
    QApplication::processEvents();
    // Painted as the application paints it: into the window's own backing store (the
    // offscreen platform keeps one image of the window's size), not into a second image
    // that only the benchmark would hold.
    const auto paint = [&] {
        grid.viewport()->repaint();
        QApplication::processEvents();
    };
    const qint64 readBefore = source->cellReads;
    paint();
    // Without a paint no cell is read, and the run would not measure a grid shown.
    if (source->cellReads == readBefore)
        return 5;
    // A scroll to the end and back, as a person looking through the result would.
    grid.scrollTo(grid.model()->index(rows - 1, 0));
    paint();
    grid.scrollTo(grid.model()->index(0, 0));
    paint();
    return 0;
}

// The child's peak resident size in MiB, or a negative number when it failed.
double peakMiB(const std::function<int()>& side)
{
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0)
        _exit(side());
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "a side failed (status %d)\n", status);
        return -1;
    }
    return double(usage.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char** argv)
{
    int rows = 1'000'000;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0)
            rows = 100'000;
        else if (std::strcmp(argv[i], "--rows") == 0 && i + 1 < argc)
            rows = std::atoi(argv[++i]);
    }
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("result.db")).toStdString();
    makeTable(path, rows);

    const double engine = peakMiB([&] { return holdEngineResult(path, rows); });
    const double shown = peakMiB([&] { return showInGrid(path, rows, argv[0]); });
    if (engine <= 0 || shown <= 0)
        return 1;
    std::printf("%d rows x 10 columns: engine result alone %.1f MiB peak, shown in the grid %.1f MiB peak\n", rows,
                engine, shown);
    // Qt's own libraries and a window cost a fixed amount; the difference shows it beside the ratio.
    std::printf("RATIO grid peak memory / engine result alone: %.2f (goal <= 1.15), %.1f MiB more\n", shown / engine, shown - engine);
    return 0;
}
