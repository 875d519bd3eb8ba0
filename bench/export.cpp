// CSV export of a PostgreSQL result of 1M rows × 10 columns (OVRIN_BENCH_ROWS, or --quick for
// 100k) as the export panel runs it: a query tab's document, the sliced ExportJob driven by the
// event loop, into a file that is synced and renamed into place. Beside it, in the same
// interleaved rounds (5, or OVRIN_BENCH_ROUNDS; median of each): dd writing a file of the same
// size (synced too), and psql's \copy of the same rows, which fetches them from the server as
// well. Unsorted, and after a client sort of the tab on a column of hashes, so rows are read in
// scattered order (compared with \copy of the rows ORDER BY that column).
// Goals: export ≤ 3× dd, ≤ 0.7× psql \copy; sorted ≤ 1.2× unsorted.
#include "bench_workspace.h"
#include "browser/ExportJob.h"
#include "median.h"
#include "editor/QueryDocument.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <unistd.h>

#include <cstring>

namespace {

double seconds(const std::chrono::steady_clock::time_point& start)
{
    return bench::msSince(start) / 1000.0;
}

// Runs a shell command, timed; exits when it fails.
double timedCommand(const std::string& command)
{
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
    return seconds(start);
}

// Sleeps in the event loop between events, as the application's own loop does: with a time
// limit, processEvents would poll without waiting and take a core from the export's threads.
void waitUntil(const std::function<bool()>& done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// The export as the panel runs it; the file's size in bytes.
double exportSeconds(QueryDocument& doc, const QString& path, qint64& size)
{
    const auto start = std::chrono::steady_clock::now();
    ExportJob job(doc, std::nullopt, GridExport::Format::csv, path);
    bool ended = false;
    QObject::connect(&job, &ExportJob::ended, [&] { ended = true; });
    job.start();
    waitUntil([&] { return ended; });
    const double taken = seconds(start);
    if (job.outcome() != ExportJob::Outcome::written) {
        std::fprintf(stderr, "export failed: %s\n", qPrintable(job.failure()));
        std::exit(1);
    }
    size = QFileInfo(path).size();
    return taken;
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (bench::env("OVRIN_PG_HOST").empty() || bench::env("OVRIN_PG_PLAIN_PORT").empty()) {
        std::fprintf(stderr, "OVRIN_PG_* not set: start tests/fixtures/postgres.fixture and source its env\n");
        return 77;
    }
    bool quick = false;
    for (int i = 1; i < argc; ++i)
        quick = quick || std::strcmp(argv[i], "--quick") == 0;
    const long rows = !bench::env("OVRIN_BENCH_ROWS").empty() ? std::stol(bench::env("OVRIN_BENCH_ROWS"))
                                                              : (quick ? 100000 : 1000000);
    const int rounds = quick ? 2 : roundsOr(5);
    const std::string database = bench::env("OVRIN_PG_DATABASE").empty() ? "postgres" : bench::env("OVRIN_PG_DATABASE");
    const std::string table = "bench_export_" + std::to_string(getpid());

    const std::string psql = "psql -X -q -h " + bench::env("OVRIN_PG_HOST") + " -p " + bench::env("OVRIN_PG_PLAIN_PORT")
        + " -U " + bench::env("OVRIN_PG_SUPER_USER") + " -d " + database;
    std::printf("building a %ld-row table...\n", rows);
    std::fflush(stdout);
    timedCommand(psql + " -c \"CREATE TABLE " + table
                 + " AS SELECT x AS id, (x::bigint * 7919) % 1000003 AS qty, x % 100 AS bucket, x / 8.0 AS price,"
                   " round(x * 0.013, 3) AS ratio, 'name-' || x AS name, upper(to_hex(x::bigint * 2654435761 % 4294967296)) AS code,"
                   " CASE WHEN x % 5 = 0 THEN NULL ELSE 'group, ' || (x % 13) END AS grp, -x AS delta,"
                   " substr('lorem \\\"ipsum\\\" dolor sit amet, consectetur adipiscing', 1, (x % 48)::int) AS note"
                   " FROM generate_series(1, "
                 + std::to_string(rows) + ") x\"");
    const auto drop = [&] { std::system((psql + " -c 'DROP TABLE IF EXISTS " + table + "'").c_str()); };

    bench::BenchWorkspace workspace;
    if (!workspace.connect(bench::postgresConfig("OVRIN_PG_PLAIN_PORT", QString::fromStdString(database)))) {
        drop();
        return 1;
    }
    workspace.settings().setValue(QString::fromLatin1(Settings::maxQueryRowsKey), int(rows));
    QueryDocument* doc = workspace.workspace().newQuery();
    doc->setSettings(&workspace.settings());
    doc->run(QStringLiteral("SELECT * FROM %1").arg(QString::fromStdString(table)));
    waitUntil([&] { return !doc->running(); });
    if (doc->rowCount() != rows) {
        std::fprintf(stderr, "the query tab holds %lld rows, not %ld\n", static_cast<long long>(doc->rowCount()), rows);
        drop();
        return 1;
    }

    QTemporaryDir dir(QDir::currentPath() + QStringLiteral("/bench-export-XXXXXX"));
    const QString ours = dir.filePath(QStringLiteral("ours.csv"));
    const std::string ddFile = dir.filePath(QStringLiteral("dd.bin")).toStdString();
    const std::string psqlFile = dir.filePath(QStringLiteral("psql.csv")).toStdString();
    const auto copyCommand = [&](const char* order) {
        return psql + " -c \"\\copy (SELECT * FROM " + table + order + ") TO '" + psqlFile + "' CSV HEADER\"";
    };

    std::vector<double> unsorted, sorted, dd, copyUnsorted, copySorted;
    qint64 size = 0;
    for (int round = 0; round < rounds; ++round) {
        // Unsorted: the result in storage order.
        while (doc->sortIndicator(6).has_value()) {
            doc->toggleSort(6);
            waitUntil([&] { return !doc->order().has_value() || doc->sortIndicator(6).has_value(); });
        }
        // Every timed step starts with no other file's writeback pending.
        sync();
        unsorted.push_back(exportSeconds(*doc, ours, size));
        const std::string blocks = std::to_string((size + (1 << 20) - 1) >> 20);
        sync();
        dd.push_back(timedCommand("dd if=/dev/zero of=" + ddFile + " bs=1M count=" + blocks + " conv=fsync status=none"));
        sync();
        copyUnsorted.push_back(timedCommand(copyCommand("")));
        // After a client sort on "code", hashes of the ids: a scattered order.
        doc->toggleSort(6);
        waitUntil([&] { return doc->order().has_value(); });
        qint64 sortedSize = 0;
        sync();
        sorted.push_back(exportSeconds(*doc, ours, sortedSize));
        sync();
        copySorted.push_back(timedCommand(copyCommand(" ORDER BY code")));
    }
    drop();

    const double ex = median(unsorted), exSorted = median(sorted), ddTime = median(dd);
    const double cp = median(copyUnsorted), cpSorted = median(copySorted);
    std::printf("export %ld rows x 10 columns to CSV (%.1f MB): %.3f s unsorted, %.3f s sorted; dd %.3f s; "
                "psql \\copy %.3f s, ORDER BY %.3f s\n",
                rows, double(size) / 1e6, ex, exSorted, ddTime, cp, cpSorted);
    std::printf("RATIO export CSV / dd of the same size: %.2f (goal <= 3.0)\n", ex / ddTime);
    std::printf("RATIO export CSV / psql \\copy: %.2f (goal <= 0.7)\n", ex / cp);
    std::printf("RATIO sorted export CSV / psql \\copy ORDER BY: %.2f (goal <= 0.7)\n", exSorted / cpSorted);
    std::printf("RATIO sorted export / unsorted export: %.2f (goal <= 1.2)\n", exSorted / ex);
    return 0;
}
