// The query tab's client sort of a 1M-row result (OVRIN_BENCH_ROWS, or --quick for 100k) as
// the user meets it: a header click on a query document that ran the query on a SQLite file,
// until the sorted order is in the document. Beside it, SQLite's own ORDER BY of the same
// rows from the same file. Both on ONE core (the process pins itself; --all-cores does not),
// interleaved rounds, median of each. Two columns: md5-like text and numbers.
//
// Also measured during the click's sort: the peak memory over what the process held before
// (resident high-water mark, reset before each sort; the largest of the rounds) against the
// result's own memory (the resident growth its query brought), and the
// longest time the GUI thread did not get back to its event loop (a 1 ms timer's largest gap).
// Goals: time <= 1.0x SQLite; memory <= 0.3x the result; longest GUI stall <= 50 ms.
#include "bench_workspace.h"
#include "editor/ClientSort.h"
#include "editor/QueryDocument.h"
#include "engine/QueryResult.h"

#include <sqlite3.h>

#include "median.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

bool exec(sqlite3* db, const char* sql)
{
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "sqlite: %s\n", error ? error : "?");
        sqlite3_free(error);
        return false;
    }
    return true;
}

// id, the md5 of the id as hex text, and an amount with cents.
bool fill(const std::string& path, int rows)
{
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    if (!exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, amount REAL); BEGIN"))
        return false;
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t(name, amount) VALUES (?, ?)", -1, &insert, nullptr);
    for (int i = 0; i < rows; ++i) {
        const QByteArray md5 = QCryptographicHash::hash(QByteArray::number(i), QCryptographicHash::Md5).toHex();
        sqlite3_bind_text(insert, 1, md5.constData(), int(md5.size()), SQLITE_TRANSIENT);
        sqlite3_bind_double(insert, 2, double((quint64(i) * 2654435761u) % 10000000) / 100.0);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    const bool ok = exec(db, "COMMIT");
    sqlite3_close(db);
    return ok;
}

// SQLite sorting the column itself from the file, every row stepped through.
double sqliteOrderBy(sqlite3* db, const char* column)
{
    const std::string sql = std::string("SELECT ") + column + " FROM t ORDER BY " + column;
    QElapsedTimer timer;
    timer.start();
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &select, nullptr);
    size_t bytes = 0;
    while (sqlite3_step(select) == SQLITE_ROW)
        bytes += size_t(sqlite3_column_bytes(select, 0));
    sqlite3_finalize(select);
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    if (bytes == 0)
        std::fprintf(stderr, "no rows\n");
    return ms;
}

// Resident memory now and its high-water mark, in bytes.
qint64 statusField(const char* name)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(name, 0) == 0)
            return std::atoll(line.c_str() + std::strlen(name)) * 1024;
    }
    return 0;
}

void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

struct Click {
    double ms = 0;
    qint64 peakExtra = 0;
    double longestStall = 0;
};

// One header click on the document until its order arrives; the click itself counts as a stall.
Click click(QueryDocument& doc, qint64 column)
{
    Click out;
    resetPeak();
    const qint64 before = statusField("VmRSS:");
    QElapsedTimer timer, gap;
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        out.longestStall = std::max(out.longestStall, double(gap.nsecsElapsed()) / 1e6);
        gap.restart();
    });
    ticker.start();
    timer.start();
    gap.start();
    doc.toggleSort(column);
    while (doc.sorting())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    out.ms = double(timer.nsecsElapsed()) / 1e6;
    out.longestStall = std::max(out.longestStall, double(gap.nsecsElapsed()) / 1e6);
    out.peakExtra = statusField("VmHWM:") - before;
    if (!doc.order() || doc.order()->size() != doc.rowCount())
        std::fprintf(stderr, "sort lost rows\n");
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const bool quick = app.arguments().contains(QStringLiteral("--quick"));
    if (!app.arguments().contains(QStringLiteral("--all-cores"))) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        sched_setaffinity(0, sizeof(one), &one);
    }
    int rows = quick ? 100000 : 1000000;
    if (const char* env = std::getenv("OVRIN_BENCH_ROWS"))
        rows = std::max(1, std::atoi(env));
    const int rounds = quick ? 3 : 5;

    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("sort.db")).toStdString();
    if (!fill(path, rows))
        return 1;
    sqlite3* file = nullptr;
    sqlite3_open_v2(path.c_str(), &file, SQLITE_OPEN_READONLY, nullptr);

    bench::BenchWorkspace bench;
    ConnectionConfig config;
    config.kind = DatabaseKind::sqlite;
    config.sqlitePath = QString::fromStdString(path);
    if (!bench.connect(config))
        return 1;
    bench.settings().setValue(QLatin1String(Settings::maxQueryRowsKey), rows);
    QueryDocument doc(QStringLiteral("bench"), QString(), &bench.workspace());
    bench.workspace().follow(&doc);
    doc.setSettings(&bench.settings());
    const qint64 beforeResult = statusField("VmRSS:");
    doc.run(QStringLiteral("SELECT name, amount FROM t"));
    while (doc.running())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const qint64 resultBytes = statusField("VmRSS:") - beforeResult;
    if (doc.rowCount() != rows || !doc.result()->meta().columns.value(1).numeric) {
        std::fprintf(stderr, "unexpected result: %lld rows\n", doc.rowCount());
        return 1;
    }

    struct Column {
        const char* label;
        const char* sql;
        qint64 index;
        std::vector<double> client, sqlite, stall;
        std::vector<qint64> peak;
    };
    Column columns[] = {{"md5 text", "name", 0, {}, {}, {}, {}}, {"numbers", "amount", 1, {}, {}, {}, {}}};
    // The first sort of a process also loads the collator's data (shared, file-backed pages)
    // and builds its ASCII table: shown on its own, then left out of the rounds.
    const Click first = click(doc, 1);
    std::printf("first click of the process (numbers): %.1f ms, peak extra memory %.1f MB\n", first.ms,
                double(first.peakExtra) / 1e6);
    // The clicks alternate between the columns, so each one sorts its column ascending.
    for (int r = 0; r < rounds; ++r) {
        for (Column& c : columns) {
            c.sqlite.push_back(sqliteOrderBy(file, c.sql));
            const Click k = click(doc, c.index);
            c.client.push_back(k.ms);
            c.stall.push_back(k.longestStall);
            c.peak.push_back(k.peakExtra);
        }
    }
    std::printf("client sort of %d rows through the query document, %s, median of %d rounds\n", rows,
                app.arguments().contains(QStringLiteral("--all-cores")) ? "all cores" : "one core", rounds);
    std::printf("  result in memory: %.1f MB\n", double(resultBytes) / 1e6);
    for (Column& c : columns) {
        const double client = median(c.client), sqlite = median(c.sqlite);
        const qint64 peak = *std::max_element(c.peak.begin(), c.peak.end());
        const double stall = *std::max_element(c.stall.begin(), c.stall.end());
        std::printf("  %-9s click to order %8.1f ms  SQLite ORDER BY %8.1f ms  ratio %.2f (goal <= 1.0)\n", c.label,
                    client, sqlite, client / sqlite);
        std::printf("  %-9s peak extra memory %6.1f MB = %.2f x the result (goal <= 0.3); longest GUI stall %.1f ms "
                    "(goal <= 50)\n",
                    c.label, double(peak) / 1e6, double(peak) / double(std::max<qint64>(resultBytes, 1)), stall);
    }
    sqlite3_close(file);
    return 0;
}
