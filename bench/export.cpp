// CSV export of a PostgreSQL result of 1M rows × 10 columns (OVRIN_BENCH_ROWS, or --quick for
// 100k) as the export panel runs it: a query tab's document, the sliced ExportJob driven by the
// event loop, into a file that is synced and renamed into place. Beside it, in the same
// interleaved rounds (5, or OVRIN_BENCH_ROUNDS; median of each): dd writing a file of the same
// size (synced too), and psql's \copy of the same rows, which fetches them from the server as
// well. Unsorted, and sorted: the tab's client sort on a column of hashes (the header click until
// the order is there) and then the export of the rows in that scattered order, both counted, as
// the server's sort is counted in \copy of the rows ORDER BY that column. The server should run
// on cores of its own (start the fixture, then run this under taskset -c 0,1): the client's and
// the server's cores are printed, and a warning when they overlap. Also printed: the longest
// time the GUI thread did not get back to its event loop during an export (a 1 ms timer's gap).
// Goals: export ≤ 3× dd, ≤ 0.7× psql \copy; sort and export ≤ 0.7× \copy ORDER BY; the export
// of sorted rows ≤ 1.2× unsorted.
#include "bench_workspace.h"
#include "editor/QueryDocument.h"
#include "grid/ExportJob.h"
#include "median.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <sched.h>
#include <sys/resource.h>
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

// The cores a process may run on, as a list ("0-1"), from /proc.
std::string coresOf(const std::string& pid)
{
    QFile status(QString::fromStdString("/proc/" + pid + "/status"));
    if (!status.open(QIODevice::ReadOnly))
        return "unknown";
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("Cpus_allowed_list:"))
            return line.mid(18).trimmed().toStdString();
    }
    return "unknown";
}

bool sharesCores(pid_t server)
{
    cpu_set_t mine, theirs;
    if (sched_getaffinity(0, sizeof mine, &mine) != 0 || sched_getaffinity(server, sizeof theirs, &theirs) != 0)
        return false;
    cpu_set_t both;
    CPU_AND(&both, &mine, &theirs);
    return CPU_COUNT(&both) > 0;
}

// The longest gap between turns of the GUI thread's event loop, while it runs.
class StallWatch {
public:
    StallWatch()
    {
        ticker_.setInterval(1);
        ticker_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticker_, &QTimer::timeout, [this] {
            longest_ = std::max(longest_, double(gap_.nsecsElapsed()) / 1e6);
            gap_.restart();
        });
        gap_.start();
        ticker_.start();
    }
    double longest()
    {
        longest_ = std::max(longest_, double(gap_.nsecsElapsed()) / 1e6);
        return longest_;
    }

private:
    QTimer ticker_;
    QElapsedTimer gap_;
    double longest_ = 0;
};

// The export as the panel runs it; the file's size in bytes, the process's CPU time (user and
// system, all threads) meanwhile, and the longest GUI stall.
double exportSeconds(QueryDocument& doc, const QString& path, qint64& size, double& cpu, double& stall)
{
    const auto start = std::chrono::steady_clock::now();
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    StallWatch watch;
    ExportJob job(doc, std::nullopt, GridExport::Format::csv, path);
    bool ended = false;
    QObject::connect(&job, &ExportJob::ended, [&] { ended = true; });
    job.start();
    waitUntil([&] { return ended; });
    const double taken = seconds(start);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    const auto secondsOf = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    cpu = secondsOf(after.ru_utime) - secondsOf(before.ru_utime) + secondsOf(after.ru_stime) - secondsOf(before.ru_stime);
    stall = std::max(stall, watch.longest());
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
    // The server's cores: those of this connection's backend, which the server forked.
    doc->run(QStringLiteral("SELECT pg_backend_pid()"));
    waitUntil([&] { return !doc->running(); });
    const std::string backend = doc->result() ? doc->result()->value(0, 0).value_or(QString()).toStdString() : "";
    cpu_set_t mine;
    std::string clientCores = "unknown";
    if (sched_getaffinity(0, sizeof mine, &mine) == 0) {
        clientCores.clear();
        for (int c = 0; c < CPU_SETSIZE; ++c) {
            if (CPU_ISSET(c, &mine))
                clientCores += (clientCores.empty() ? "" : ",") + std::to_string(c);
        }
    }
    const std::string serverCores = backend.empty() ? "unknown" : coresOf(backend);
    const bool shared = !backend.empty() && sharesCores(pid_t(std::stol(backend)));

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

    std::vector<double> unsorted, unsortedCpu, sorted, sortAndExport, dd, copyUnsorted, copySorted;
    qint64 size = 0;
    double stall = 0, cpu = 0;
    for (int round = 0; round < rounds; ++round) {
        // Unsorted: the result in storage order.
        while (doc->sortIndicator(6).has_value()) {
            doc->toggleSort(6);
            waitUntil([&] { return !doc->order().has_value() || doc->sortIndicator(6).has_value(); });
        }
        // Every timed step starts with no other file's writeback pending.
        sync();
        unsorted.push_back(exportSeconds(*doc, ours, size, cpu, stall));
        unsortedCpu.push_back(cpu);
        const std::string blocks = std::to_string((size + (1 << 20) - 1) >> 20);
        sync();
        dd.push_back(timedCommand("dd if=/dev/zero of=" + ddFile + " bs=1M count=" + blocks + " conv=fsync status=none"));
        sync();
        copyUnsorted.push_back(timedCommand(copyCommand("")));
        // The header click on "code", hashes of the ids: a scattered order, then its export.
        sync();
        const auto clicked = std::chrono::steady_clock::now();
        doc->toggleSort(6);
        waitUntil([&] { return doc->order().has_value(); });
        const double sortTaken = seconds(clicked);
        qint64 sortedSize = 0;
        sorted.push_back(exportSeconds(*doc, ours, sortedSize, cpu, stall));
        sortAndExport.push_back(sortTaken + sorted.back());
        sync();
        copySorted.push_back(timedCommand(copyCommand(" ORDER BY code")));
    }
    drop();

    const double ex = median(unsorted), exSorted = median(sorted), both = median(sortAndExport), ddTime = median(dd);
    const double cp = median(copyUnsorted), cpSorted = median(copySorted);
    std::printf("client cores %s, server cores %s%s\n", clientCores.c_str(), serverCores.c_str(),
                shared ? "  WARNING: the server shares the client's cores, which flatters the ratios against \\copy" : "");
    std::printf("export %ld rows x 10 columns to CSV (%.1f MB): %.3f s unsorted; sorted %.3f s (client sort and export), "
                "of which the export %.3f s; dd %.3f s; psql \\copy %.3f s, ORDER BY %.3f s\n",
                rows, double(size) / 1e6, ex, both, exSorted, ddTime, cp, cpSorted);
    std::printf("unsorted export: %.3f s of CPU (all threads); longest GUI stall in any export %.1f ms (goal <= 50)\n",
                median(unsortedCpu), stall);
    std::printf("RATIO export CSV / dd of the same size: %.2f (goal <= 3.0)\n", ex / ddTime);
    std::printf("RATIO export CSV / psql \\copy: %.2f (goal <= 0.7)\n", ex / cp);
    std::printf("RATIO client sort and export / psql \\copy ORDER BY: %.2f (goal <= 0.7)\n", both / cpSorted);
    std::printf("RATIO export of the sorted rows / unsorted export: %.2f (goal <= 1.2)\n", exSorted / ex);
    return 0;
}
