// A table tab's column filter on a SQLite file compares with the very double the typed number
// means, also where SQLite's own reading of its text gives a neighbouring double.
#include "sqlite/engine_calls.h"
#include "sqlite/hard_doubles.h"
#include "sqlite/scratch_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace ovrin::test;

namespace {

// Each hard double and its neighbour SQLite reads its text as, both signs, one row each: the
// value in a REAL, an untyped, a NUMERIC and an INTEGER column alike.
struct Stored {
    std::string name;
    double value;
};

std::vector<Stored> stored_rows()
{
    std::vector<Stored> rows;
    for (const HardDouble& d : hard_doubles) {
        for (const double sign : {1.0, -1.0}) {
            const std::string prefix = sign < 0 ? "-" : "";
            rows.push_back({prefix + d.name, sign * d.value});
            if (d.misread)
                rows.push_back({prefix + d.name + " misread", sign * *d.misread});
        }
    }
    return rows;
}

// The filter bar's operators on numbers: what each finds of a stored number `row` given the
// typed numbers (one, or an "in" list's).
struct Operator {
    const char* op;
    std::function<bool(double row, const std::vector<double>& typed)> finds;
    // Of a column without type, which compares a number with the text as written and orders
    // every number before any text.
    bool finds_untyped;
};

const Operator operators[] = {
    {"=", [](double r, const std::vector<double>& t) { return r == t[0]; }, false},
    {"!=", [](double r, const std::vector<double>& t) { return r != t[0]; }, true},
    {"<", [](double r, const std::vector<double>& t) { return r < t[0]; }, true},
    {">", [](double r, const std::vector<double>& t) { return r > t[0]; }, false},
    {"<=", [](double r, const std::vector<double>& t) { return r <= t[0]; }, true},
    {">=", [](double r, const std::vector<double>& t) { return r >= t[0]; }, false},
    {"in", [](double r, const std::vector<double>& t) { return std::find(t.begin(), t.end(), r) != t.end(); }, false},
    {"not_in", [](double r, const std::vector<double>& t) { return std::find(t.begin(), t.end(), r) == t.end(); }, true},
};

TEST(SqliteFilterNumbers, AFilterFindsTheDoubleItsNumberMeans)
{
    ScratchDir dir;
    const std::vector<Stored> rows = stored_rows();
    {
        RawFile raw(dir.file("numbers.db"));
        raw.run("CREATE TABLE t (name TEXT, r REAL, u, n NUMERIC, i INTEGER)");
        for (const Stored& row : rows)
            raw.run("INSERT INTO t VALUES ('" + row.name + "', ?, ?, ?, ?)", {row.value, row.value, row.value, row.value});
    }
    EngineConnection conn(sqlite_options(dir.file("numbers.db")));
    ASSERT_EQ(conn.connect_error(), "");

    // The names of the rows a page and its count find.
    const auto found = [&](const Json& filter) {
        const Json browse{{"table", "t"}, {"filters", Json::array({filter})}, {"order", Json::array({Json::array({"name", false})})}};
        const Ran page = conn.query_json(Json{{"browse", browse}, {"max_rows", 1000}}.dump());
        EXPECT_EQ(page.error, "");
        std::vector<std::string> names;
        for (const auto& row : page.rows)
            names.push_back(row.at(0).value_or("NULL"));
        EXPECT_EQ(conn.request({{"op", "count"}, {"browse", browse}})["ok"]["count"], names.size());
        return names;
    };
    // What the grid shows of each row's number, which is what the user types.
    std::map<std::string, std::string> shown;
    for (const auto& row : conn.query("SELECT name, u FROM t").rows)
        shown[*row.at(0)] = *row.at(1);

    for (const Stored& typed : rows) {
        const std::string text = shown.at(typed.name);
        const double meant = std::strtod(text.c_str(), nullptr);
        const std::string other = shown.at(typed.name.front() == '-' ? typed.name.substr(1) : "-" + typed.name);
        for (const Operator& o : operators) {
            const bool list = std::string(o.op) == "in" || std::string(o.op) == "not_in";
            const std::string value = list ? text + ", " + other : text;
            const std::vector<double> numbers = list ? std::vector<double>{meant, std::strtod(other.c_str(), nullptr)} : std::vector<double>{meant};
            for (const char* column : {"r", "u", "n", "i"}) {
                SCOPED_TRACE(std::string(column) + " " + o.op + " " + value);
                std::vector<std::string> expected;
                for (const Stored& row : rows)
                    if (std::string(column) == "u" ? o.finds_untyped : o.finds(row.value, numbers))
                        expected.push_back(row.name);
                std::sort(expected.begin(), expected.end());
                EXPECT_EQ(found({{"column", column}, {"op", o.op}, {"value", value}}), expected);
            }
        }
    }
}

// The columns' affinity is that of what the page's name reaches: a temporary table before the
// file's own table of that name, a view's column with the type of the column it shows; in a
// STRICT table an ANY column has none, so the text stays a text there.
TEST(SqliteFilterNumbers, TheColumnsAreThoseOfWhatThePageNames)
{
    ScratchDir dir;
    const HardDouble& d = hard_doubles[0];
    {
        RawFile raw(dir.file("names.db"));
        raw.run("CREATE TABLE t (name TEXT, r TEXT)");
        raw.run("CREATE TABLE s (name TEXT, r REAL, a ANY) STRICT");
        raw.run("CREATE VIEW v AS SELECT name, r FROM s");
        raw.run("INSERT INTO s VALUES ('value', ?, ?), ('misread', ?, ?)", {d.value, d.value, *d.misread, *d.misread});
    }
    EngineConnection conn(sqlite_options(dir.file("names.db")));
    ASSERT_EQ(conn.connect_error(), "");
    ASSERT_EQ(conn.query("CREATE TEMP TABLE t (name TEXT, r REAL)").error, "");
    ASSERT_EQ(conn.query("INSERT INTO temp.t SELECT name, r FROM main.s").error, "");
    const std::string text = *conn.query("SELECT r FROM s WHERE name = 'value'").rows.at(0).at(0);

    const struct {
        const char* table;
        const char* column;
        std::vector<std::string> found;
    } cases[] = {
        {"t", "r", {"value"}},
        {"v", "r", {"value"}},
        {"s", "r", {"value"}},
        {"s", "a", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.table) + "." + c.column);
        const Json browse{{"table", c.table}, {"filters", Json::array({{{"column", c.column}, {"op", "="}, {"value", text}}})}};
        const Ran page = conn.query_json(Json{{"browse", browse}, {"max_rows", 1000}}.dump());
        ASSERT_EQ(page.error, "");
        std::vector<std::string> names;
        for (const auto& row : page.rows)
            names.push_back(row.at(0).value_or("NULL"));
        EXPECT_EQ(names, c.found);
        EXPECT_EQ(conn.request({{"op", "count"}, {"browse", browse}})["ok"]["count"], c.found.size());
    }
}

}  // namespace
