/*
 * Tests parse_query, which reads a QueryRequest from JSON text in object form or positional array
 * form, and Browse::from_value, which reads a browse page from an already parsed Value. Refusals
 * read from text carry a line and column; those from a Value carry none. The helpers turn each
 * result into a string or a default record, so every table of cases is one comparison per row.
 * summary flattens a Browse into one line so whole records compare at once. The cases also fix the
 * defaults: max_rows 100000, limit 1000, offset 0.
 */
#include "json/reader.h"
#include "request/query_request.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using ovrin::json::Value;
using ovrin::request::Browse;
using ovrin::request::parse_query;
using ovrin::request::QueryRequest;

// Returns "accepted" or the refusal message, and checks that every refusal is a REQUEST error.
std::string refusal(std::string_view text)
{
    auto r = parse_query(text);
    if (r.ok())
        return "accepted";
    EXPECT_EQ(r.error().code, "REQUEST");
    return r.error().message;
}

// A refusal fails the test with its message; a default QueryRequest is returned so the checks
// after it still run.
QueryRequest accepted(std::string_view text)
{
    auto r = parse_query(text);
    EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error().message);
    return r.ok() ? r.value() : QueryRequest{};
}

// Parses a plain JSON value for from_value; a parse failure fails the test and yields a default
// Value.
Value value_of(std::string_view text)
{
    auto v = ovrin::json::parse(text);
    EXPECT_TRUE(v.ok()) << text;
    return v.ok() ? v.value() : Value();
}

// Same as refusal, but for Browse::from_value on a parsed Value.
std::string browse_refusal(const Value& v)
{
    auto r = Browse::from_value(v);
    if (r.ok())
        return "accepted";
    EXPECT_EQ(r.error().code, "REQUEST");
    return r.error().message;
}

// A page in one line, to compare whole records.
std::string summary(const Browse& b)
{
    // An absent schema prints "no schema" while an empty one prints "schema=", so the two stay
    // distinguishable. An absent filter value prints "none" and a present one is quoted.
    std::string s = (b.schema ? "schema=" + *b.schema : "no schema") + " table=" + b.table + " limit=" + std::to_string(b.limit) + " offset=" + std::to_string(b.offset) + " order=[";
    for (const auto& o : b.order)
        s += o.column + (o.descending ? " desc;" : " asc;");
    s += "] filters=[";
    for (const auto& f : b.filters)
        s += f.column + " " + f.op + " " + (f.value ? "'" + *f.value + "'" : "none") + ";";
    s += "] raw=" + (b.raw_filter ? "'" + *b.raw_filter + "'" : "none") + (b.with_rowid ? " rowid" : "");
    return s;
}

// A type or value refusal names what was found, phrased like describe, and what was expected. The
// column is just past the offending value: {"sql":5} reports column 8, the 5. A duplicate field is
// reported at the closing quote of the repeated key (column 16 in the second case). Whole numbers
// with an exponent read as floats ("1e2" becomes `100.0`), so they are refused as u64. A negative
// number too big for 64 bits is still reported as an integer with its digits. Array forms take at
// most 3 elements for a request, 8 for Browse, 2 for Order and 3 for Filter. An element past those
// is refused as trailing characters at its own column.
TEST(QueryRequest, TextRefusals)
{
    struct Case {
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"\"SELECT 1\"", "invalid type: string \"SELECT 1\", expected struct QueryRequest at line 1 column 10"},
        {"null", "invalid type: null, expected struct QueryRequest at line 1 column 4"},
        {R"({"sql":"a","sql":"b"})", "duplicate field `sql` at line 1 column 16"},
        {R"({"sql":5})", "invalid type: integer `5`, expected a string at line 1 column 8"},
        {R"({"max_rows":null})", "invalid type: null, expected u64 at line 1 column 16"},
        {R"({"max_rows":-5})", "invalid value: integer `-5`, expected u64 at line 1 column 14"},
        {R"({"sql":"x"} {})", "trailing characters at line 1 column 13"},
        {R"({"sql":"x"},)", "trailing characters at line 1 column 12"},
        {R"(["x",null,5,6])", "trailing characters at line 1 column 13"},
        {R"(["x",null,5,])", "trailing comma at line 1 column 13"},
        // browse
        {R"({"browse":"t"})", "invalid type: string \"t\", expected struct Browse at line 1 column 13"},
        {R"({"browse":{}})", "missing field `table` at line 1 column 12"},
        {R"({"browse":[]})", "invalid length 1, expected struct Browse with 8 elements at line 1 column 12"},
        {R"({"browse":["public"]})", "invalid length 1, expected struct Browse with 8 elements at line 1 column 20"},
        {R"({"browse":{"table":null}})", "invalid type: null, expected a string at line 1 column 23"},
        {R"({"browse":{"table":"t","table":"u"}})", "duplicate field `table` at line 1 column 30"},
        {R"({"browse":{"table":"t","raw_filter":"a","raw_filter":"b"}})",
         "duplicate field `raw_filter` at line 1 column 52"},
        {R"({"browse":{"table":"t","limit":-1}})", "invalid value: integer `-1`, expected u64 at line 1 column 33"},
        {R"({"browse":{"table":"t","limit":-99999999999999999999})",
         "invalid value: integer `-99999999999999999999`, expected u64 at line 1 column 52"},
        {R"({"browse":{"table":"t","limit":10.5}})",
         "invalid type: floating point `10.5`, expected u64 at line 1 column 35"},
        {R"({"browse":{"table":"t","limit":"10"}})", "invalid type: string \"10\", expected u64 at line 1 column 35"},
        {R"({"browse":{"table":"t","offset":1e2}})",
         "invalid type: floating point `100.0`, expected u64 at line 1 column 35"},
        {R"({"browse":{"table":"t","with_rowid":null}})", "invalid type: null, expected a boolean at line 1 column 40"},
        {R"({"browse":{"table":"t","order":null}})", "invalid type: null, expected a sequence at line 1 column 35"},
        {R"({"browse":{"table":"t","filters":{}}})", "invalid type: map, expected a sequence at line 1 column 33"},
        {R"({"browse":["s","t",1,2,[],[],null,false,9]})", "trailing characters at line 1 column 41"},
        // order and filters
        {R"({"browse":{"table":"t","order":[5]}})", "invalid type: integer `5`, expected struct Order at line 1 column 33"},
        {R"({"browse":{"table":"t","order":[[]]}})",
         "invalid length 0, expected struct Order with 2 elements at line 1 column 34"},
        {R"({"browse":{"table":"t","order":[{}]}})", "missing field `column` at line 1 column 34"},
        {R"({"browse":{"table":"t","order":[{"column":"a","descending":null}]}})",
         "invalid type: null, expected a boolean at line 1 column 63"},
        {R"({"browse":{"table":"t","order":[["a",true,1]]}})", "trailing characters at line 1 column 43"},
        {R"({"browse":{"table":"t","order":[["a"],]}})", "trailing comma at line 1 column 39"},
        {R"({"browse":{"table":"t","filters":[{}]}})", "missing field `column` at line 1 column 36"},
        {R"({"browse":{"table":"t","filters":[{"column":"a"}]}})", "missing field `op` at line 1 column 48"},
        {R"({"browse":{"table":"t","filters":[{"op":"="}]}})", "missing field `column` at line 1 column 44"},
        {R"({"browse":{"table":"t","filters":[[]]}})",
         "invalid length 0, expected struct Filter with 3 elements at line 1 column 36"},
        {R"({"browse":{"table":"t","filters":[["a"]]}})",
         "invalid length 1, expected struct Filter with 3 elements at line 1 column 39"},
        {R"({"browse":{"table":"t","filters":[["a","=",42]]}})",
         "invalid type: integer `42`, expected a string at line 1 column 45"},
        {R"({"browse":{"table":"t","filters":[["a","=","1","x"]]}})", "trailing characters at line 1 column 48"},
        // Several lines.
        {"{\n \"browse\": {\n  \"table\": \"t\",\n  \"limit\": -1\n }\n}",
         "invalid value: integer `-1`, expected u64 at line 4 column 13"},
    };
    // Each failure shows its input text.
    for (const auto& c : cases)
        EXPECT_EQ(refusal(c.text), c.message) << c.text;
}

// An empty object, members set to null, an unknown key such as "SQL" (key matching is
// case-sensitive) and an empty array all yield no sql, no browse and the default max_rows of
// 100000. max_rows takes the full u64 range. The positional order is sql, browse, max_rows.
TEST(QueryRequest, ScriptsAndEmptyRequests)
{
    for (const char* text : {"{}", R"({"sql": null, "browse": null})", R"({"SQL": "SELECT 1"})", "[]", " [ ] "}) {
        const QueryRequest q = accepted(text);
        EXPECT_FALSE(q.sql.has_value()) << text;
        EXPECT_FALSE(q.browse.has_value()) << text;
        EXPECT_EQ(q.max_rows, 100000u) << text;
    }
    const QueryRequest script = accepted(R"({"sql": "SELECT 1", "max_rows": 18446744073709551615})");
    EXPECT_EQ(script.sql, "SELECT 1");
    EXPECT_EQ(script.max_rows, UINT64_MAX);
    EXPECT_EQ(accepted(R"(["SELECT 1"])").sql, "SELECT 1");
    EXPECT_EQ(accepted(R"({"sql": ""})").sql, "");  // present, though empty
    // Both parts are kept; which one runs is the caller's rule.
    const QueryRequest both = accepted(R"({"sql": "SELECT 1", "browse": {"table": "t"}})");
    EXPECT_TRUE(both.sql.has_value() && both.browse.has_value());
    // Positional form with a null first element: no script, a browse page, and max_rows taken from
    // the third element.
    const QueryRequest page = accepted(R"([null, {"table": "t"}, 50])");
    EXPECT_FALSE(page.sql.has_value());
    ASSERT_TRUE(page.browse.has_value());
    EXPECT_EQ(page.max_rows, 50u);
}

// Positional Browse order is schema, table, limit, offset, order, filters, raw_filter, with_rowid;
// trailing elements may be left out. An order entry is an object or [column, descending], and
// descending defaults to false. A filter is an object or [column, op, value], and the value may be
// missing or null. op is kept as written ("between", "is_null", "in"). Unknown members such as
// "op" or "Table" are skipped whatever their value.
TEST(QueryRequest, BrowsePages)
{
    struct Case {
        std::string text;
        std::string page;
    };
    const Case cases[] = {
        {R"({"browse": {"table": "t"}})", "no schema table=t limit=1000 offset=0 order=[] filters=[] raw=none"},
        {R"({"browse": {"table": "t", "limit": 0}})", "no schema table=t limit=0 offset=0 order=[] filters=[] raw=none"},
        {R"({"browse": {"schema": "", "table": "t"}})", "schema= table=t limit=1000 offset=0 order=[] filters=[] raw=none"},
        {R"({"browse": ["public", "t"]})", "schema=public table=t limit=1000 offset=0 order=[] filters=[] raw=none"},
        {R"({"browse": {"schema": "public", "table": "t"}})",
         "schema=public table=t limit=1000 offset=0 order=[] filters=[] raw=none"},
        {R"({"browse": {"table": "t", "order": []}})", "no schema table=t limit=1000 offset=0 order=[] filters=[] raw=none"},
        {R"({"browse": {"table": "t", "op": [1, {"x": 2}], "Table": 5}})",
         "no schema table=t limit=1000 offset=0 order=[] filters=[] raw=none"},
        {R"({"browse": {"table": "t", "order": [["a", true], {"column": "b"}, ["c"], {"descending": false, "column": "d"}]}})",
         "no schema table=t limit=1000 offset=0 order=[a desc;b asc;c asc;d asc;] filters=[] raw=none"},
        {R"({"browse": {"table": "t", "filters": [{"column": "a", "op": "="}, ["b", "is_null"], {"column": "c", "op": "between", "value": "1"}, ["d", "in", null]]}})",
         "no schema table=t limit=1000 offset=0 order=[] filters=[a = none;b is_null none;c between '1';d in none;] raw=none"},
        {R"({"browse": [null, "t", 5, 10, [["a", false]], [["x", "contains", "%"]], "a > 1", true]})",
         "no schema table=t limit=5 offset=10 order=[a asc;] filters=[x contains '%';] raw='a > 1' rowid"},
    };
    for (const auto& c : cases) {
        const QueryRequest q = accepted(c.text);
        ASSERT_TRUE(q.browse.has_value()) << c.text;
        EXPECT_EQ(summary(*q.browse), c.page) << c.text;
    }
}

// The 18-character prefix {"sql":"x","junk": opens level 1, so 126 brackets make 127 levels and
// are accepted. With 127 brackets the last `[` is refused at column 18+127. The skipped "junk"
// value counts toward the limit. With runs of `{`, the second one is at column 20, where a string
// key is due, so that refusal comes before the depth limit.
TEST(QueryRequest, NestingLimitCountsSkippedValues)
{
    // The request's own object is the first level.
    const auto nested = [](int levels) {
        return R"({"sql":"x","junk":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
    };
    EXPECT_EQ(refusal(nested(126)), "accepted");
    EXPECT_EQ(refusal(nested(127)), "recursion limit exceeded at line 1 column " + std::to_string(18 + 127));
    EXPECT_EQ(refusal(R"({"sql":"x","junk":)" + std::string(100000, '{')),
              "key must be a string at line 1 column 20");
}

// Each text is read both as the browse member of a request and by from_value on its parsed value;
// the two summaries must match.
TEST(BrowseFromValue, ReadsWhatTheTextReads)
{
    const char* texts[] = {
        R"({"table": "t"})",
        R"(["public", "t", 5, 10, [["a", true]], [{"column": "x", "op": "=", "value": null}], null, true])",
        R"({"filters": [["x", "like", "a%"]], "table": "t", "order": [{"column": "b", "descending": true}]})",
    };
    for (const char* text : texts) {
        const std::string request = std::string(R"({"browse":)") + text + "}";
        auto from_text = parse_query(request);
        ASSERT_TRUE(from_text.ok()) << text;
        auto from_value = Browse::from_value(value_of(text));
        ASSERT_TRUE(from_value.ok()) << text << ": " << from_value.error().message;
        EXPECT_EQ(summary(from_value.value()), summary(*from_text.value().browse));
    }
    // A number built in memory as a signed integer is still a whole number.
    Value built = {{"table", "t"}, {"limit", 5}};
    // A limit built as a signed int in memory is accepted as u64 when it is not negative.
    auto b = Browse::from_value(built);
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(b.value().limit, 5u);
}

// Through from_value an array with too many elements is refused by its length ("invalid length 9,
// expected fewer elements in array") rather than as trailing characters. An empty array reports
// length 1, as the text reader does.
TEST(BrowseFromValue, RefusalsHaveNoPosition)
{
    struct Case {
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {"null", "invalid type: null, expected struct Browse"},
        {"\"t\"", "invalid type: string \"t\", expected struct Browse"},
        {"{}", "missing field `table`"},
        {"[]", "invalid length 1, expected struct Browse with 8 elements"},
        {R"(["s"])", "invalid length 1, expected struct Browse with 8 elements"},
        {R"(["s","t",1,2,[],[],null,false,9])", "invalid length 9, expected fewer elements in array"},
        {R"({"table":"t","limit":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"table":"t","limit":10.5})", "invalid type: floating point `10.5`, expected u64"},
        {R"({"table":"t","limit":"10"})", "invalid type: string \"10\", expected u64"},
        {R"({"table":"t","order":null})", "invalid type: null, expected a sequence"},
        {R"({"table":"t","order":[["a",true,1]]})", "invalid length 3, expected fewer elements in array"},
        {R"({"table":"t","order":[[]]})", "invalid length 0, expected struct Order with 2 elements"},
        {R"({"table":"t","filters":[{"column":"a"}]})", "missing field `op`"},
        {R"({"table":"t","filters":[["a"]]})", "invalid length 1, expected struct Filter with 3 elements"},
        {R"({"table":"t","filters":[["a","=","1",2]]})", "invalid length 4, expected fewer elements in array"},
        {R"({"table":"t","with_rowid":1})", "invalid type: integer `1`, expected a boolean"},
        // Members are read in byte order of their keys: "limit" before "table".
        {R"({"table":5,"limit":"x"})", "invalid type: string \"x\", expected u64"},
        {R"({"table":5})", "invalid type: integer `5`, expected a string"},
        // A key given twice never reaches this reader: the parse kept the last value.
        {R"({"table":5,"table":"t"})", "accepted"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(browse_refusal(value_of(c.text)), c.message) << c.text;
}

}  // namespace
