// The query tab's client sort of a 1M-row result (OVRIN_BENCH_ROWS, or --quick for 100k),
// one text column and one numeric column, beside SQLite's own ORDER BY of the same values in
// an in-memory table, in interleaved rounds (median of each). The client's time covers
// reading every cell from the engine's result, the keys (numbers, ICU collation keys) and
// the sort. Goal: client / SQLite <= 1.0.
#include "editor/ClientSort.h"
#include "engine/QueryResult.h"

#include <ovrin/engine.h>
#include <sqlite3.h>

#include "median.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

struct Values {
    std::vector<std::string> texts;
    std::vector<double> numbers;
};

Values makeValues(int rows)
{
    static const char* words[] = {"alpha", "Beta", "gamma", "Delta", "epsilon", "zeta", "Eta", "theta",
                                  "iota", "kappa", "Lambda", "mu", "nu", "xi", "omicron", "pi"};
    std::mt19937 rng(42);
    Values v;
    v.texts.reserve(size_t(rows));
    v.numbers.reserve(size_t(rows));
    for (int i = 0; i < rows; ++i) {
        v.texts.push_back(std::string(words[rng() % 16]) + " " + words[rng() % 16] + " " + std::to_string(rng() % 100000));
        v.numbers.push_back(double(rng() % 10000000) / 100.0);
    }
    return v;
}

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

bool fill(sqlite3* db, const Values& v)
{
    if (!exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, amount REAL); BEGIN"))
        return false;
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t(name, amount) VALUES (?, ?)", -1, &insert, nullptr);
    for (size_t i = 0; i < v.texts.size(); ++i) {
        sqlite3_bind_text(insert, 1, v.texts[i].c_str(), int(v.texts[i].size()), SQLITE_STATIC);
        sqlite3_bind_double(insert, 2, v.numbers[i]);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    return exec(db, "COMMIT");
}

// SQLite sorting the column itself, every row stepped through.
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

double clientSort(const QueryResult& result, qint64 column)
{
    QElapsedTimer timer;
    timer.start();
    const QList<qint64> order = ClientSort::order(result, column, false);
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    if (order.size() != result.rowCount())
        std::fprintf(stderr, "sort lost rows\n");
    return ms;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const bool quick = app.arguments().contains(QStringLiteral("--quick"));
    int rows = quick ? 100000 : 1000000;
    if (const char* env = std::getenv("OVRIN_BENCH_ROWS"))
        rows = std::max(1, std::atoi(env));
    const int rounds = quick ? 3 : 5;
    const Values values = makeValues(rows);

    sqlite3* memory = nullptr;
    sqlite3_open(":memory:", &memory);
    if (!fill(memory, values))
        return 1;

    // The client sorts a result the engine holds, as a query tab does: fetched from a file.
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("sort.db")).toStdString();
    {
        sqlite3* file = nullptr;
        sqlite3_open(path.c_str(), &file);
        if (!fill(file, values))
            return 1;
        sqlite3_close(file);
    }
    const std::string options = R"({"kind":"sqlite","path":")" + path + R"("})";
    char* error = nullptr;
    OvrinConn* conn = engine_connect(options.c_str(), &error);
    if (!conn) {
        std::fprintf(stderr, "connect: %s\n", error ? error : "?");
        return 1;
    }
    const std::string request = R"({"sql":"SELECT name, amount FROM t","max_rows":)" + std::to_string(rows) + "}";
    OvrinResult* handle = engine_query(conn, request.c_str(), &error);
    if (!handle) {
        std::fprintf(stderr, "query: %s\n", error ? error : "?");
        return 1;
    }
    const QueryResult result(handle);
    if (result.rowCount() != rows || !result.meta().columns.value(1).numeric)
        std::fprintf(stderr, "unexpected result: %lld rows, numeric %d\n", result.rowCount(),
                     int(result.meta().columns.value(1).numeric));

    std::vector<double> sqliteText, clientText, sqliteNumber, clientNumber;
    for (int r = 0; r < rounds; ++r) {
        sqliteText.push_back(sqliteOrderBy(memory, "name"));
        clientText.push_back(clientSort(result, 0));
        sqliteNumber.push_back(sqliteOrderBy(memory, "amount"));
        clientNumber.push_back(clientSort(result, 1));
    }
    std::printf("client sort of %d rows, median of %d rounds\n", rows, rounds);
    std::printf("  text column:    client %8.1f ms   SQLite ORDER BY %8.1f ms   ratio %.2f (goal <= 1.0)\n",
                median(clientText), median(sqliteText), median(clientText) / median(sqliteText));
    std::printf("  numeric column: client %8.1f ms   SQLite ORDER BY %8.1f ms   ratio %.2f (goal <= 1.0)\n",
                median(clientNumber), median(sqliteNumber), median(clientNumber) / median(sqliteNumber));
    engine_close(conn);
    sqlite3_close(memory);
    return 0;
}
