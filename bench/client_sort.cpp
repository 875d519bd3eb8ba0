// The query tab's client sort of a 1M-row result (OVRIN_BENCH_ROWS, or --quick for 100k) as
// the user meets it: a header click on a query document that ran the query on a SQLite file,
// until the sorted order is in the document. Three columns: md5-like text, Danish names (first,
// middle and last names, with æ, ø, å, "aa" and accents) and numbers. Each click is made in the
// C locale and in Danish, the program's language (the collator follows the default locale).
// Beside it, SQLite's own ORDER BY of the same rows from the same file (binary order), and
// PostgreSQL's ORDER BY of the same rows with the ICU collation of the locale ("da-x-icu", or
// "und-x-icu" for C), when the fixture's variables are set: the server's sort alone (the rows
// are skipped with OFFSET, so none travel), on one backend without parallel workers. The client
// runs on ONE core (the process pins itself; --all-cores does not); interleaved rounds (5, or
// OVRIN_BENCH_ROUNDS), median of each and the range of the client's times.
//
// Also measured during the click's sort: the peak memory over what the process held before
// (resident high-water mark, reset before each sort; the largest of the rounds) against the
// result's own memory (the resident growth its query brought), and the
// longest time the GUI thread did not get back to its event loop (a 1 ms timer's largest gap).
// Goals: time <= 1.2x SQLite and <= 1.0x PostgreSQL's ICU order; memory <= 0.3x the result;
// longest GUI stall <= 50 ms.
#include "bench_workspace.h"
#include "editor/ClientSort.h"
#include "editor/QueryDocument.h"
#include "engine/QueryResult.h"

#include <libpq-fe.h>
#include <sqlite3.h>

#include "median.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QLocale>
#include <QTemporaryDir>
#include <QTimer>

#include <sched.h>
#include <unistd.h>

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

// A Danish name for row i: a first name, every third row a middle name, and a last name.
QByteArray danishName(int i)
{
    static const char* const first[] = {
        "Søren", "Jørgen", "Bjørn", "Mette", "Anne", "Jens", "Lars", "Aage", "Aase", "Kaare", "Åse", "Kåre",
        "Frederik", "Sofie", "Ida", "Mads", "Rasmus", "Mikkel", "Kasper", "Emil", "Freja", "Karen", "Kirsten",
        "Hanne", "Birgitte", "Pia", "Henrik", "Niels", "Poul", "Ole", "Torben", "Bent", "Erik", "Knud", "Inge",
        "Grethe", "Else", "Gitte", "Lene", "Tove", "Dorthe", "Helle", "Jørn", "Bodil", "Ulla", "René", "André",
        "Zoë", "Æbbe", "Øjvind", "Aksel", "Astrid", "Valdemar", "Thyra", "Magnus", "Clara", "Noah", "Ella", "Oscar",
        "Agnes", "William", "Alma", "Victor", "Ellen", "Malthe", "Sigrid", "Anders", "Louise", "Christian", "Marie"};
    static const char* const last[] = {
        "Jensen", "Nielsen", "Hansen", "Pedersen", "Andersen", "Christensen", "Larsen", "Sørensen", "Rasmussen",
        "Jørgensen", "Petersen", "Madsen", "Kristensen", "Olsen", "Thomsen", "Christiansen", "Poulsen", "Johansen",
        "Møller", "Mortensen", "Knudsen", "Jakobsen", "Mikkelsen", "Frederiksen", "Nørgaard", "Aagaard", "Damgaard",
        "Kjærgaard", "Østergaard", "Vestergaard", "Søndergaard", "Lauridsen", "Holm", "Bech", "Brøndum", "Aabye",
        "Saabye", "Baagøe", "Kierkegaard", "Ærenlund", "Åkjær", "Lykke", "Ibsen", "Bundgaard", "Müller", "Bonné",
        "Skovgaard", "Dalsgaard", "Friis", "Lund", "Berg", "Bak", "Krogh", "Dahl", "Juhl", "Bruun", "Høj", "Lindholm",
        "Ravn", "Winther", "Kjær", "Holst", "Steffensen", "Schmidt", "Eriksen", "Svendsen", "Jeppesen", "Clausen",
        "Kofoed", "Mølgaard", "Schou", "Æbelø", "Øster", "Aarup", "Haagensen", "Dyrhøj", "Gråbøl", "Bøgh"};
    const quint64 h = quint64(i) * 0x9e3779b97f4a7c15ull;
    QByteArray name(first[(h >> 20) % std::size(first)]);
    if ((h >> 40) % 3 == 0)
        name += QByteArray(" ") + first[(h >> 28) % std::size(first)];
    return name + ' ' + last[(h >> 50) % std::size(last)];
}

QByteArray md5Text(int i)
{
    return QCryptographicHash::hash(QByteArray::number(i), QCryptographicHash::Md5).toHex();
}

double amount(int i)
{
    return double((quint64(i) * 2654435761u) % 10000000) / 100.0;
}

// id, the md5 of the id as hex text, a Danish name and an amount with cents.
bool fill(const std::string& path, int rows)
{
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    if (!exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, person TEXT, amount REAL); BEGIN"))
        return false;
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t(name, person, amount) VALUES (?, ?, ?)", -1, &insert, nullptr);
    for (int i = 0; i < rows; ++i) {
        const QByteArray md5 = md5Text(i), person = danishName(i);
        sqlite3_bind_text(insert, 1, md5.constData(), int(md5.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, person.constData(), int(person.size()), SQLITE_TRANSIENT);
        sqlite3_bind_double(insert, 3, amount(i));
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

// The fixture's PostgreSQL holding the same rows in a table of this process's own.
class Postgres {
public:
    ~Postgres()
    {
        if (conn_) {
            command("DROP TABLE IF EXISTS " + table_);
            PQfinish(conn_);
        }
    }

    bool open(int rows)
    {
        const std::string host = bench::env("OVRIN_PG_HOST"), port = bench::env("OVRIN_PG_PLAIN_PORT");
        if (host.empty() || port.empty())
            return false;
        const std::string conninfo = "host=" + host + " port=" + port + " user=" + bench::env("OVRIN_PG_SUPER_USER")
            + " dbname=postgres sslmode=disable";
        conn_ = PQconnectdb(conninfo.c_str());
        if (PQstatus(conn_) != CONNECTION_OK) {
            std::fprintf(stderr, "postgres: %s", PQerrorMessage(conn_));
            return false;
        }
        table_ = "ovrin_bench_sort_" + std::to_string(getpid());
        if (!command("SET work_mem = '2GB'") || !command("SET max_parallel_workers_per_gather = 0")
            || !command("SET jit = off")
            || !command("CREATE UNLOGGED TABLE " + table_ + " (id int, name text, person text, amount float8)")
            || !command("COPY " + table_ + " FROM STDIN"))
            return false;
        for (int i = 0; i < rows; ++i) {
            const QByteArray line = QByteArray::number(i) + '\t' + md5Text(i) + '\t' + danishName(i) + '\t'
                + QByteArray::number(amount(i), 'g', 17) + '\n';
            if (PQputCopyData(conn_, line.constData(), int(line.size())) != 1)
                return false;
        }
        if (PQputCopyEnd(conn_, nullptr) != 1)
            return false;
        PGresult* r = PQgetResult(conn_);
        const bool copied = PQresultStatus(r) == PGRES_COMMAND_OK;
        PQclear(r);
        while ((r = PQgetResult(conn_)))
            PQclear(r);
        return copied && command("VACUUM ANALYZE " + table_);
    }

    // The server sorting the column with the collation; OFFSET skips every row, so the time is
    // the scan and the sort, not the transfer.
    double orderBy(const char* column, const char* collation, int rows)
    {
        const std::string sql = std::string("SELECT ") + column + " FROM " + table_ + " ORDER BY " + column
            + (collation ? std::string(" COLLATE \"") + collation + "\"" : std::string()) + " OFFSET "
            + std::to_string(rows);
        QElapsedTimer timer;
        timer.start();
        PGresult* r = PQexec(conn_, sql.c_str());
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        if (PQresultStatus(r) != PGRES_TUPLES_OK)
            std::fprintf(stderr, "postgres: %s", PQerrorMessage(conn_));
        PQclear(r);
        return ms;
    }

private:
    bool command(const std::string& sql)
    {
        PGresult* r = PQexec(conn_, sql.c_str());
        const ExecStatusType status = PQresultStatus(r);
        PQclear(r);
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_COPY_IN)
            return true;
        std::fprintf(stderr, "postgres: %s", PQerrorMessage(conn_));
        return false;
    }

    PGconn* conn_ = nullptr;
    std::string table_;
};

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
    const int rounds = roundsOr(quick ? 3 : 5);

    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("sort.db")).toStdString();
    if (!fill(path, rows))
        return 1;
    sqlite3* file = nullptr;
    sqlite3_open_v2(path.c_str(), &file, SQLITE_OPEN_READONLY, nullptr);
    Postgres postgres;
    const bool withPostgres = postgres.open(rows);
    if (!withPostgres)
        std::printf("PostgreSQL: skipped (no fixture variables, or it could not load the rows)\n");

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
    doc.run(QStringLiteral("SELECT name, person, amount FROM t"));
    while (doc.running())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const qint64 resultBytes = statusField("VmRSS:") - beforeResult;
    if (doc.rowCount() != rows || !doc.result()->meta().columns.value(2).numeric) {
        std::fprintf(stderr, "unexpected result: %lld rows\n", doc.rowCount());
        return 1;
    }

    struct Locale {
        const char* label;
        QLocale locale;
        const char* icu;  // PostgreSQL's collation of the same language
    };
    const Locale locales[] = {{"C", QLocale::c(), "und-x-icu"}, {"da", QLocale(QLocale::Danish, QLocale::Denmark), "da-x-icu"}};
    struct Column {
        const char* label;
        const char* sql;
        qint64 index;
        bool text;
    };
    const Column columns[] = {{"md5 text", "name", 0, true}, {"Danish names", "person", 1, true}, {"numbers", "amount", 2, false}};
    struct Samples {
        std::vector<double> client, sqlite, postgres, stall;
        std::vector<qint64> peak;
    };
    Samples samples[2][3];
    // The first sort of a process in a language also loads the collator's data (shared,
    // file-backed pages) and builds its key table: shown on its own, then left out of the rounds.
    // A click on the last column first, so the rounds' first click (another column) sorts ascending.
    for (const Locale& l : locales) {
        QLocale::setDefault(l.locale);
        const Click first = click(doc, 2);
        const Click firstText = click(doc, 1);
        std::printf("first clicks of the process in %s: numbers %.1f ms, Danish names %.1f ms, peak extra memory %.1f MB\n",
                    l.label, first.ms, firstText.ms, double(std::max(first.peakExtra, firstText.peakExtra)) / 1e6);
    }
    // The clicks alternate between the columns, so each one sorts its column ascending.
    for (int r = 0; r < rounds; ++r) {
        for (size_t li = 0; li < std::size(locales); ++li) {
            QLocale::setDefault(locales[li].locale);
            for (size_t ci = 0; ci < std::size(columns); ++ci) {
                const Column& c = columns[ci];
                Samples& s = samples[li][ci];
                s.sqlite.push_back(sqliteOrderBy(file, c.sql));
                if (withPostgres)
                    s.postgres.push_back(postgres.orderBy(c.sql, c.text ? locales[li].icu : nullptr, rows));
                const Click k = click(doc, c.index);
                s.client.push_back(k.ms);
                s.stall.push_back(k.longestStall);
                s.peak.push_back(k.peakExtra);
            }
        }
    }
    std::printf("client sort of %d rows through the query document, %s, median of %d rounds\n", rows,
                app.arguments().contains(QStringLiteral("--all-cores")) ? "all cores" : "one core", rounds);
    std::printf("  result in memory: %.1f MB\n", double(resultBytes) / 1e6);
    for (size_t li = 0; li < std::size(locales); ++li) {
        for (size_t ci = 0; ci < std::size(columns); ++ci) {
            const Column& c = columns[ci];
            const Samples& s = samples[li][ci];
            const double client = median(s.client), sqlite = median(s.sqlite), pg = median(s.postgres);
            const auto [low, high] = std::minmax_element(s.client.begin(), s.client.end());
            const qint64 peak = *std::max_element(s.peak.begin(), s.peak.end());
            const double stall = *std::max_element(s.stall.begin(), s.stall.end());
            std::printf("RATIO %-2s %-12s click to order %8.1f ms (%.1f-%.1f)  SQLite ORDER BY %8.1f ms  ratio %.2f (goal <= 1.2)",
                        locales[li].label, c.label, client, *low, *high, sqlite, client / sqlite);
            if (withPostgres)
                std::printf("  PostgreSQL %s %8.1f ms  ratio %.2f (goal <= 1.0)", c.text ? locales[li].icu : "", pg, client / pg);
            std::printf("\n");
            std::printf("      %-2s %-12s peak extra memory %6.1f MB = %.2f x the result (goal <= 0.3); longest GUI stall %.1f ms "
                        "(goal <= 50)\n",
                        locales[li].label, c.label, double(peak) / 1e6, double(peak) / double(std::max<qint64>(resultBytes, 1)), stall);
        }
    }
    sqlite3_close(file);
    return 0;
}
