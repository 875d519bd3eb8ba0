// The generated SQL run on a real PostgreSQL server, with standard_conforming_strings both on
// and off: the literals must mean the same under either setting.
#include "generated_sql_cases.h"
#include "sql/browse_select.h"
#include "sql/change_statement.h"
#include "sql/quote.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace ovrin::sql {
namespace {

using namespace run_cases;

// These deleters let unique_ptr release the libpq objects on every return path, including failed
// assertions.
struct FinishConn {
    void operator()(PGconn* c) const { PQfinish(c); }
};
struct ClearResult {
    void operator()(PGresult* r) const { PQclear(r); }
};
using PgResult = std::unique_ptr<PGresult, ClearResult>;

// An unset variable and an empty one are treated alike, so a blank value also skips the suite.
const char* env(const char* name)
{
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

// The parameter is the standard_conforming_strings setting: each test runs once with it on and
// once with it off.
class GeneratedSqlOnPostgres : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        const char* host = env("OVRIN_PG_HOST");
        const char* port = env("OVRIN_PG_PLAIN_PORT");
        const char* user = env("OVRIN_PG_SUPER_USER");
        const char* database = env("OVRIN_PG_DATABASE");
        // A skip here leaves conn_ empty; TearDown still runs, and its check on conn_ keeps it
        // from using the missing connection.
        if (!host || !port || !user || !database)
            GTEST_SKIP() << "no PostgreSQL test server: OVRIN_PG_HOST, OVRIN_PG_PLAIN_PORT, OVRIN_PG_SUPER_USER "
                            "and OVRIN_PG_DATABASE come from tests/fixtures/postgres.fixture";
        const char* keys[] = {"host", "port", "user", "dbname", "sslmode", nullptr};
        // Both arrays end in nullptr as PQconnectdbParams requires. The 0 passed next keeps dbname
        // from being read as a connection string.
        const char* values[] = {host, port, user, database, "disable", nullptr};
        conn_.reset(PQconnectdbParams(keys, values, 0));
        ASSERT_EQ(PQstatus(conn_.get()), CONNECTION_OK) << PQerrorMessage(conn_.get());

        // A schema of its own per process, with a name that needs every kind of quoting.
        schema_ = "ovrin\\sql 's\" " + std::to_string(getpid());
        const std::string table = qualified();
        // Dropping first clears a schema left over from an earlier run that had the same process
        // id.
        exec("DROP SCHEMA IF EXISTS " + quote_ident(schema_) + " CASCADE");
        exec("CREATE SCHEMA " + quote_ident(schema_));
        exec("CREATE TABLE " + table + " (id integer PRIMARY KEY, n integer, " + quote_ident(text_column) + " text)");
        for (const auto& row : rows) {
            const std::string id = std::to_string(row.id), n = std::to_string(row.n);
            // A null parameter sends SQL NULL for row 11. The fixture values travel as parameters,
            // so only the code under test writes literals.
            const char* params[] = {id.c_str(), n.c_str(), row.v ? row.v->c_str() : nullptr};
            PgResult r(PQexecParams(conn_.get(), ("INSERT INTO " + table + " VALUES ($1, $2, $3)").c_str(), 3,
                                    nullptr, params, nullptr, nullptr, 0));
            ASSERT_EQ(PQresultStatus(r.get()), PGRES_COMMAND_OK) << PQerrorMessage(conn_.get());
        }
        // The setting is applied after the inserts, so it governs only the statements the tests
        // build.
        exec(std::string("SET standard_conforming_strings = ") + (GetParam() ? "on" : "off"));
    }

    void TearDown() override
    {
        if (conn_)
            exec("DROP SCHEMA IF EXISTS " + quote_ident(schema_) + " CASCADE");
    }

    std::string qualified() const { return quote_ident(schema_, table_name); }

    // A status mismatch is a non-fatal failure; the result is still returned, so callers check its
    // status themselves.
    PgResult run(const std::string& sql, ExecStatusType expected)
    {
        PgResult r(PQexec(conn_.get(), sql.c_str()));
        EXPECT_EQ(PQresultStatus(r.get()), expected) << PQerrorMessage(conn_.get()) << "\n"
                                                     << sql;
        return r;
    }
    void exec(const std::string& sql) { run(sql, PGRES_COMMAND_OK); }

    // The first column of every row, in row order.
    std::vector<int64_t> first_column(const std::string& sql)
    {
        PgResult r = run(sql, PGRES_TUPLES_OK);
        std::vector<int64_t> out;
        // A failed query yields an empty vector, which then fails the caller's comparison instead
        // of reading a bad result.
        if (PQresultStatus(r.get()) != PGRES_TUPLES_OK)
            return out;
        for (int i = 0; i < PQntuples(r.get()); ++i)
            out.push_back(std::stoll(PQgetvalue(r.get(), i, 0)));
        return out;
    }

    std::optional<std::string> text_of(int id)
    {
        PgResult r = run("SELECT " + quote_ident(text_column) + " FROM " + qualified() + " WHERE id = " + std::to_string(id),
                         PGRES_TUPLES_OK);
        // A missing row and a NULL value both give nullopt.
        if (PQntuples(r.get()) != 1 || PQgetisnull(r.get(), 0, 0))
            return std::nullopt;
        // The length is taken from PQgetlength rather than from the terminating NUL.
        return std::string(PQgetvalue(r.get(), 0, 0), PQgetlength(r.get(), 0, 0));
    }

    std::unique_ptr<PGconn, FinishConn> conn_;
    std::string schema_;
};

TEST_P(GeneratedSqlOnPostgres, EveryFilterSelectsTheExpectedRows)
{
    for (const auto& c : filter_cases()) {
        request::Browse b;
        b.schema = schema_;
        b.table = table_name;
        b.filters = {c.filter};
        // true asks for PostgreSQL SQL. No order is set here, so the ids are sorted before the
        // comparison.
        auto ids = first_column(browse_select(b, true));
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, std::vector<int64_t>(c.postgres_ids.begin(), c.postgres_ids.end()))
            << c.filter.op << " " << c.filter.value.value_or("(absent)");
        // The count query must agree with the number of rows the page returned.
        EXPECT_EQ(first_column(count_select(b, true)),
                  std::vector<int64_t>{static_cast<int64_t>(c.postgres_ids.size())});
    }
}

TEST_P(GeneratedSqlOnPostgres, PageSortsSkipsAndLimitsAndCountsAll)
{
    request::Browse b = sorted_page(schema_);
    b.with_rowid = true;  // no row identity on PostgreSQL: the table's id stays first
    EXPECT_EQ(first_column(browse_select(b, true)),
              std::vector<int64_t>(sorted_page_ids.begin(), sorted_page_ids.end()));
    EXPECT_EQ(first_column(count_select(b, true)), std::vector<int64_t>{sorted_page_count});
}

TEST_P(GeneratedSqlOnPostgres, RegclassLiteralNamesTheTable)
{
    // regclass_literal must resolve to the same pg_class row whose relname is the raw table name.
    PgResult r = run("SELECT relname FROM pg_class WHERE oid = " + regclass_literal(schema_, table_name),
                     PGRES_TUPLES_OK);
    ASSERT_EQ(PQntuples(r.get()), 1);
    EXPECT_EQ(std::string(PQgetvalue(r.get(), 0, 0)), table_name);
}

TEST_P(GeneratedSqlOnPostgres, ChangesStoreValuesExactly)
{
    const std::string tricky = "it's \"quoted\" C:\\tmp\\new 100% a_b \\' \\\\\nline";
    // The second update is keyed by a text value and sets NULL, and the last delete is keyed by a
    // NULL text, which must match row 11's NULL. Twelve rows, minus two deletes, plus one insert,
    // leaves the 11 counted below.
    const request::Changes batch{
        schema_,
        table_name,
        {
            request::Update{{{"id", "1"}}, {{text_column, tricky}, {"n", "11"}}},
            request::Update{{{"id", "2"}, {text_column, "50_"}}, {{text_column, std::nullopt}}},
            request::Insert{{{"id", "13"}, {text_column, "\\"}, {"n", "130"}}},
            request::Delete{{{"id", "3"}}},
            request::Delete{{{text_column, std::nullopt}, {"id", "11"}}},
        }};
    // true builds the statements for PostgreSQL; the batch must be accepted before any statement
    // runs.
    auto statements = change_statement(batch, true);
    ASSERT_TRUE(statements.ok());
    for (const auto& s : *statements)
        exec(s.sql.text);

    EXPECT_EQ(text_of(1), tricky);
    EXPECT_EQ(first_column("SELECT n FROM " + qualified() + " WHERE id = 1"), std::vector<int64_t>{11});
    EXPECT_EQ(text_of(2), std::nullopt);
    EXPECT_EQ(text_of(13), "\\");
    EXPECT_EQ(first_column("SELECT id FROM " + qualified() + " WHERE id IN (3, 11)"), std::vector<int64_t>{});
    EXPECT_EQ(first_column("SELECT count(*) FROM " + qualified()), std::vector<int64_t>{11});

    request::Browse b;
    b.schema = schema_;
    b.table = table_name;
    // "A_B" finds the stored "a_b", so "contains" here ignores letter case and reads "_" and "%"
    // as plain characters. The second filter must match the whole tricky value exactly under both
    // settings.
    b.filters = {{text_column, "contains", "C:\\tmp\\new 100% A_B \\'"}, {text_column, "=", tricky}};
    EXPECT_EQ(first_column(browse_select(b, true)), std::vector<int64_t>{1});
}

// The name generator gives each instance the suffix On or Off.
INSTANTIATE_TEST_SUITE_P(StandardConformingStrings, GeneratedSqlOnPostgres, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "On" : "Off"; });

}  // namespace
}  // namespace ovrin::sql
