// Paging through a 1,000,000-row table (10 columns) in 1,000-row pages, on SQLite and on the
// fixture's PostgreSQL: the table browser's page load, shown in a data grid (1280 x 800,
// offscreen), beside the engine's own browse call for the same page, in interleaved rounds on
// one process. Printed per database: the engine's time per page; the page until the model
// holds it and until the grid has painted it (the frame the user waits for), each also as what
// the GUI thread spent on it (its CPU time per page; goal: at most 10% of the engine call for
// the model alone, and for what the painted page adds to a repaint of the grid as it stands)
// and, for reference, the model's whole load minus the engine call it made (wall clock, so a
// loaded machine's thread wake-ups count too); then the memory the model takes per page on the GUI thread, counted by operator new,
// for pages of 100 and of 1,000 rows (goal: the same small constant for both: the page's rows
// stay in the engine's result and no cell is copied). --quick uses 100,000 rows and fewer
// pages; OVRIN_BENCH_ROWS overrides the row count. PostgreSQL runs only with postgres.fixture's
// variables; it makes and drops its own database.
#include "bench_workspace.h"
#include "browser/TableBrowser.h"
#include "connections/ConnectionStore.h"
#include "engine/EngineConnection.h"
#include "grid/DataGridView.h"
#include "median.h"
#include "platform/Settings.h"
#include "workspace/Workspace.h"

#include <ovrin/engine.h>

#include <QApplication>
#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

// Allocations made by the thread that has counting switched on (the GUI thread, while the
// model handles a page).
namespace {
thread_local bool counting = false;
std::atomic<long long> allocations{0};
std::atomic<long long> allocatedBytes{0};
}  // namespace

void* operator new(std::size_t size)
{
    if (counting) {
        ++allocations;
        allocatedBytes += static_cast<long long>(size);
    }
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace {

using bench::BenchWorkspace;
using bench::env;
using bench::msSince;
using bench::run;

// The engine call inside the model's own load, timed where it runs (the connection's queue).
std::atomic<double> lastModelQueryMs{0};

OvrinResult* timedQuery(OvrinConn* conn, const char* request, char** error)
{
    const auto start = std::chrono::steady_clock::now();
    OvrinResult* result = engine_query(conn, request, error);
    lastModelQueryMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return result;
}

EngineCalls timedCalls()
{
    EngineCalls calls;
    calls.query = &timedQuery;
    return calls;
}

const char* const benchDatabase = "ovrin_bench_browse";

std::string pgOptions(const std::string& database)
{
    return R"({"kind":"postgres","host":")" + env("OVRIN_PG_HOST") + R"(","port":)" + env("OVRIN_PG_PLAIN_PORT") + R"(,"user":")" + env("OVRIN_PG_SUPER_USER") + R"(","database":")" + database + R"(","ssl_mode":"disable"})";
}

std::string json(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

// Ten columns: a key, numbers, short and longer texts, a NULL now and then.
std::string tableSql(bool postgres, long long rows)
{
    const std::string n = std::to_string(rows);
    const std::string columns =
        "i, i % 1000, 'name-' || i, i * 3, 'group-' || (i % 17), i % 2, "
        "'a somewhat longer text value for row ' || i, CASE WHEN i % 7 = 0 THEN NULL ELSE i % 100 END, "
        "'x' || (i % 13), i % 9";
    const std::string create =
        "CREATE TABLE pages(id integer PRIMARY KEY, a integer, name text, b integer, grp text, flag integer, "
        "note text, c integer, d text, e integer);";
    if (postgres)
        return create + "INSERT INTO pages SELECT " + columns + " FROM generate_series(1, " + n + ") i; ANALYZE pages;";
    return create + "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < " + n + ") INSERT INTO pages SELECT " + columns + " FROM s;";
}

// CPU time of the calling thread, in ms: the model's own work, without waiting or scheduling.
double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

template <class Predicate>
void spinUntil(Predicate done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Counts the paints of a widget (the grid's viewport) made while a condition holds (the page
// is in the model).
class PaintCounter : public QObject {
public:
    explicit PaintCounter(std::function<bool()> counts) : counts_(std::move(counts)) {}
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && counts_())
            ++paints;
        return false;
    }

private:
    std::function<bool()> counts_;
};

struct Measured {
    double engineMs = 0;
    double modelMs = 0;
    double paintedMs = 0;     // until the grid has painted the page
    double paintedCpuMs = 0;  // the GUI thread's CPU time for the same
    double repaintCpuMs = 0;  // the GUI thread's CPU time for a repaint of the grid as it stands
    double addedMs = 0;       // the model's load minus its own engine call, wall clock
    double guiCpuMs = 0;      // the GUI thread's CPU time for one page
    long long allocationsPerPage100 = 0;
    long long allocationsPerPage1000 = 0;
    long long bytesPerPage100 = 0;
    long long bytesPerPage1000 = 0;
};

// Opens the workspace's table browser and reads `pages` pages with nextPage, each beside the
// engine's own browse call for the same page on a connection of its own. The model's added
// time is its whole load minus the engine call it made, timed on the connection's queue.
bool measure(const ConnectionConfig& config, const std::string& referenceOptions, int pages, Measured& out)
{
    BenchWorkspace bench(timedCalls());
    if (!bench.connect(config))
        return false;
    Workspace& workspace = bench.workspace();
    Settings& settings = bench.settings();
    const QString schema = config.kind == DatabaseKind::sqlite ? QStringLiteral("main") : QStringLiteral("public");
    OvrinConn* reference = engine_connect(referenceOptions.c_str(), nullptr);
    if (!reference)
        return false;

    const auto pageCycle = [&](TableBrowser& browser, auto&& move) {
        move();
        spinUntil([&] { return !browser.loading(); });
        return !browser.error();
    };

    // Time per page, interleaved with the engine's own call.
    settings.setValue(QString::fromLatin1(Settings::rowsPerPageKey), 1000);
    TableBrowser browser(TableRef{schema, QStringLiteral("pages"), ObjectKind::table}, &workspace, &settings);
    DataGridView grid(nullptr, 12);
    grid.resize(1280, 800);
    grid.setSource(&browser);
    grid.show();
    PaintCounter counter([&] { return !browser.loading(); });
    grid.viewport()->installEventFilter(&counter);
    if (!pageCycle(browser, [&] { browser.reload(false); }))
        return false;
    // The first pages also meet the workspace's own catalog reads after connecting.
    for (int page = 0; page < 3; ++page) {
        if (!pageCycle(browser, [&] { browser.nextPage(); }))
            return false;
    }
    std::vector<double> engineMs, modelMs, addedMs, guiCpuMs, paintedMs, paintedCpuMs;
    for (int page = 4; page < pages + 4; ++page) {
        QJsonObject browse = browser.browseSpec();
        browse.insert(QStringLiteral("offset"), page * 1000LL);
        const std::string request = json({{QStringLiteral("browse"), browse}, {QStringLiteral("max_rows"), 1000}});
        auto start = std::chrono::steady_clock::now();
        char* error = nullptr;
        OvrinResult* r = engine_query(reference, request.c_str(), &error);
        engineMs.push_back(msSince(start));
        if (!r) {
            std::fprintf(stderr, "engine browse failed: %s\n", error ? error : "?");
            return false;
        }
        result_free(r);

        start = std::chrono::steady_clock::now();
        const double cpuStart = threadCpuMs();
        const int paintsBefore = counter.paints;
        if (!pageCycle(browser, [&] { browser.nextPage(); }))
            return false;
        modelMs.push_back(msSince(start));
        guiCpuMs.push_back(threadCpuMs() - cpuStart);
        addedMs.push_back(modelMs.back() - lastModelQueryMs);
        if (browser.rowCount() != 1000)
            return false;
        // Then until the grid has painted it: processEvents returns once the paint is done.
        while (counter.paints == paintsBefore)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        paintedMs.push_back(msSince(start));
        paintedCpuMs.push_back(threadCpuMs() - cpuStart);
    }
    out.engineMs = median(engineMs);
    out.modelMs = median(modelMs);
    out.addedMs = median(addedMs);
    out.guiCpuMs = median(guiCpuMs);
    out.paintedMs = median(paintedMs);
    out.paintedCpuMs = median(paintedCpuMs);
    std::vector<double> repaintCpuMs;
    for (int i = 0; i < 20; ++i) {
        const double cpuStart = threadCpuMs();
        grid.viewport()->repaint();
        repaintCpuMs.push_back(threadCpuMs() - cpuStart);
    }
    out.repaintCpuMs = median(repaintCpuMs);

    // GUI-thread allocations per page, for two page sizes: constant means nothing per row or cell.
    for (const int size : {100, 1000}) {
        settings.setValue(QString::fromLatin1(Settings::rowsPerPageKey), size);
        TableBrowser sized(TableRef{schema, QStringLiteral("pages"), ObjectKind::table}, &workspace, &settings);
        if (!pageCycle(sized, [&] { sized.reload(false); }))
            return false;
        std::vector<long long> counts, bytes;
        for (int page = 0; page < 5; ++page) {
            allocations = 0;
            allocatedBytes = 0;
            counting = true;
            const bool ok = pageCycle(sized, [&] { sized.nextPage(); });
            counting = false;
            if (!ok)
                return false;
            counts.push_back(allocations);
            bytes.push_back(allocatedBytes);
        }
        std::sort(counts.begin(), counts.end());
        std::sort(bytes.begin(), bytes.end());
        (size == 100 ? out.allocationsPerPage100 : out.allocationsPerPage1000) = counts[counts.size() / 2];
        (size == 100 ? out.bytesPerPage100 : out.bytesPerPage1000) = bytes[bytes.size() / 2];
    }
    engine_close(reference);
    workspace.disconnect();
    return true;
}

void report(const char* name, const Measured& m)
{
    std::printf("\n%s, median per 1,000-row page:\n", name);
    std::printf("  %-44s %9.2f ms\n", "engine browse call (own connection)", m.engineMs);
    std::printf("  %-44s %9.2f ms  ratio %.3f x engine\n", "table browser nextPage, until applied", m.modelMs,
                m.modelMs / m.engineMs);
    std::printf("  %-44s %9.2f ms  ratio %.3f x engine  (goal <= 0.10)\n", "  model's own work: GUI-thread CPU",
                m.guiCpuMs, m.guiCpuMs / m.engineMs);
    std::printf("  %-44s %9.2f ms  ratio %.3f x engine\n", "nextPage until the grid has painted it", m.paintedMs,
                m.paintedMs / m.engineMs);
    std::printf("  %-44s %9.2f ms  ratio %.3f x engine\n", "  GUI-thread CPU to the painted page", m.paintedCpuMs,
                m.paintedCpuMs / m.engineMs);
    std::printf("  %-44s %9.2f ms\n", "  of which a repaint of the grid as it stands", m.repaintCpuMs);
    const double added = std::max(0.0, m.paintedCpuMs - m.repaintCpuMs);
    std::printf("  %-44s %9.2f ms  ratio %.3f x engine  (goal <= 0.10)\n", "  what the page adds to that repaint", added,
                added / m.engineMs);
    std::printf("  %-44s %9.2f ms  ratio %.3f x engine  (scheduling included)\n",
                "  load minus its engine call, wall clock", std::max(0.0, m.addedMs), std::max(0.0, m.addedMs) / m.engineMs);
    std::printf("  %-44s %9lld allocations, %lld bytes\n", "GUI-thread memory per page of 100 rows",
                m.allocationsPerPage100, m.bytesPerPage100);
    std::printf("  %-44s %9lld allocations, %lld bytes\n", "GUI-thread memory per page of 1,000 rows",
                m.allocationsPerPage1000, m.bytesPerPage1000);
    std::printf("  goal: the same constant for both sizes (cells stay in the engine's result)\n");
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
    const long long rows = !env("OVRIN_BENCH_ROWS").empty() ? std::stoll(env("OVRIN_BENCH_ROWS")) : quick ? 100000
                                                                                                          : 1000000;
    const int pages = quick ? 10 : 40;
    bool ok = true;

    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("pages.db"));
        const std::string options = json({{QStringLiteral("kind"), QStringLiteral("sqlite")}, {QStringLiteral("path"), path}});
        std::printf("SQLite: making %lld rows...\n", rows);
        OvrinConn* setup = engine_connect(options.c_str(), nullptr);
        if (!setup || !run(setup, tableSql(false, rows)))
            return 1;
        engine_close(setup);
        ConnectionConfig config;
        config.kind = DatabaseKind::sqlite;
        config.sqlitePath = path;
        Measured m;
        ok = measure(config, options, pages, m) && ok;
        if (ok)
            report("SQLite", m);
    }

    if (env("OVRIN_PG_HOST").empty() || env("OVRIN_PG_SUPER_USER").empty()) {
        std::printf("\nOVRIN_PG_* not set: PostgreSQL skipped (source the postgres fixture's env)\n");
        return ok ? 0 : 1;
    }
    std::printf("\nPostgreSQL: making %lld rows...\n", rows);
    OvrinConn* admin = engine_connect(pgOptions(env("OVRIN_PG_DATABASE")).c_str(), nullptr);
    if (!admin || !run(admin, std::string("DROP DATABASE IF EXISTS ") + benchDatabase) || !run(admin, std::string("CREATE DATABASE ") + benchDatabase))
        return 1;
    OvrinConn* setup = engine_connect(pgOptions(benchDatabase).c_str(), nullptr);
    const bool made = setup && run(setup, tableSql(true, rows));
    if (setup)
        engine_close(setup);
    if (made) {
        const ConnectionConfig config = bench::postgresConfig("OVRIN_PG_PLAIN_PORT", QString::fromLatin1(benchDatabase));
        Measured m;
        const bool measured = measure(config, pgOptions(benchDatabase), pages, m);
        if (measured)
            report("PostgreSQL", m);
        ok = measured && ok;
    }
    run(admin, std::string("DROP DATABASE IF EXISTS ") + benchDatabase);
    engine_close(admin);
    return ok && made ? 0 : 1;
}
