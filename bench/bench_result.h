// What the grid benchmarks share: a SQLite table of ten mixed columns, and an engine query
// result shown as a grid source, the way a query tab shows one.
#pragma once

#include "engine/QueryResult.h"
#include "grid/GridSource.h"
#include "ovrin/engine.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

// Pipes one script to the sqlite3 shell, with the path in single quotes. The recursive CTE yields
// x from 1 to rows, one row each. For x = 5: qty 39595, bucket 5, price 0.625, ratio 0.065, name
// 'name-5', grp NULL because 5 % 5 = 0, delta -5, and note 'lorem' (the first 5 characters).
// Turning off the journal and sync only speeds up the build.
inline void makeTable(const std::string& path, int rows)
{
    const std::string sql =
        "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;"
        "CREATE TABLE t (id INTEGER PRIMARY KEY, qty INT, bucket INT, price REAL, ratio REAL,"
        " name TEXT, code TEXT, grp TEXT, delta INT, note TEXT);"
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < "
        + std::to_string(rows) + ") INSERT INTO t SELECT x, (x * 7919) % 1000003, x % 100, x / 8.0, round(x * 0.013, 3),"
                                 " 'name-' || x, printf('C%08X', x * 2654435761 % 4294967296),"
                                 " CASE WHEN x % 5 = 0 THEN NULL ELSE 'group, ' || (x % 13) END, -x,"
                                 " substr('lorem \"ipsum\" dolor sit amet, consectetur adipiscing', 1, x % 48) FROM c;";
    const std::string command = "sqlite3 '" + path + "'";
    FILE* shell = popen(command.c_str(), "w");
    // Exits with 1 when the shell cannot be started, the script cannot be written, or sqlite3 ends
    // with a non-zero status.
    if (!shell || std::fputs(sql.c_str(), shell) < 0 || pclose(shell) != 0) {
        std::fprintf(stderr, "could not build %s\n", path.c_str());
        std::exit(1);
    }
}

// A query result as a grid source, the way a query tab shows one; counts the cells it reads.
class ResultSource : public GridSource {
public:
    explicit ResultSource(std::unique_ptr<QueryResult> result) : result_(std::move(result))
    {
        for (qint64 c = 0; c < result_->columnCount(); ++c) {
            const ResultColumn& column = result_->meta().columns.value(c);
            // Each grid column keeps its own result column index c; QList::value gives a default
            // column if the meta list is shorter than columnCount.
            columns_.append({column.name, column.type, column.numeric, c, false});
        }
    }
    // Mutable so the const displayText can count; it is public so callers can read or reset it.
    mutable qint64 cellReads = 0;

    QList<GridColumn> gridColumns() const override { return columns_; }
    qint64 rowCount() const override { return result_->rowCount(); }
    bool canEdit() const override { return false; }
    std::optional<QString> displayText(qint64 row, qint64 column) const override
    {
        ++cellReads;
        // Only these reads are counted, and each text is cut to QueryResult::gridMaxChars.
        return result_->displayText(row, column, QueryResult::gridMaxChars);
    }
    std::optional<QString> value(qint64 row, qint64 column) const override { return result_->value(row, column); }
    // Read-only source: every cell is normal, and editing, sorting, deleting and duplicating do
    // nothing.
    CellState cellState(qint64, qint64) const override { return CellState::normal; }
    void setValue(const std::optional<QString>&, qint64, qint64) override {}
    std::optional<bool> sortIndicator(qint64) const override { return std::nullopt; }
    void toggleSort(qint64) override {}
    void deleteRows(const GridRows&) override {}
    void duplicateRows(const GridRows&) override {}
    // Names the table that makeTable creates.
    QString tableName() const override { return QStringLiteral("t"); }
    bool isPostgres() const override { return false; }

private:
    std::unique_ptr<QueryResult> result_;
    QList<GridColumn> columns_;
};

inline std::unique_ptr<ResultSource> query(const std::string& path, int rows)
{
    // Written by hand, with the path inserted as it stands.
    const std::string options = "{\"kind\":\"sqlite\",\"path\":\"" + path + "\"}";
    OvrinConn* conn = engine_connect(options.c_str(), nullptr);
    // The exit codes tell the failures apart: 1 is the build, 2 is the connect, 3 is the query.
    if (!conn)
        std::exit(2);
    const std::string request =
        "{\"sql\":\"SELECT * FROM t LIMIT " + std::to_string(rows) + "\",\"max_rows\":" + std::to_string(rows) + "}";
    OvrinResult* result = engine_query(conn, request.c_str(), nullptr);
    // The result is used after its connection is closed.
    engine_close(conn);
    if (!result)
        std::exit(3);
    return std::make_unique<ResultSource>(std::make_unique<QueryResult>(result, false));
}

}  // namespace
