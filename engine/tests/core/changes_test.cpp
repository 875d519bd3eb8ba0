/*
 * Tests how a change batch is read, both from a parsed JSON value through Changes::from_value and
 * straight from request text through read_change_request. Whenever the direct route answers, it
 * must agree with the parsed route. Helpers parse text, turn a refusal into its message, and
 * render each change as a compact summary string for comparison. Cases cover accepted shapes and
 * value forms, exact refusal messages with their precedence, a batch's column list, and how byte
 * codes are read back in names and values.
 */
#include "json/reader.h"
#include "request/changes.h"
#include "request/coded_texts.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using ovrin::request::Change;
using ovrin::request::Changes;
using ovrin::request::Delete;
using ovrin::request::Entry;
using ovrin::request::Insert;
using ovrin::request::Update;

// A text that fails to parse still reaches from_value as a default Value, so the case records a
// failed expectation and carries on rather than stopping.
ovrin::Result<Changes> read(std::string_view text)
{
    auto v = ovrin::json::parse(text);
    EXPECT_TRUE(v.ok()) << text;
    return Changes::from_value(v.ok() ? v.value() : ovrin::json::Value());
}

// Gives "accepted" for a text that was read, so a case expecting a refusal fails by showing that
// word in place of a message. Every refusal must also carry the REQUEST code.
std::string refusal(std::string_view text)
{
    auto r = read(text);
    if (r.ok())
        return "accepted";
    EXPECT_EQ(r.error().code, "REQUEST");
    return r.error().message;
}

// Renders each entry as column=form:value followed by a semicolon, so an empty list is "[]" and a
// missing value shows as NULL. Any form other than blob, number or text_bytes has no prefix.
std::string entries(const std::vector<Entry>& list)
{
    std::string s = "[";
    for (const auto& e : list) {
        const char* form = e.form == ovrin::request::ValueForm::blob ? "blob:"
            : e.form == ovrin::request::ValueForm::number            ? "number:"
            : e.form == ovrin::request::ValueForm::text_bytes        ? "bytes:"
                                                                     : "";
        s += e.column + "=" + form + (e.value ? *e.value : "NULL") + ";";
    }
    return s + "]";
}

// Anything that is neither an Update nor an Insert is rendered as a Delete.
std::string summary(const Change& c)
{
    if (const auto* u = std::get_if<Update>(&c))
        return "update key" + entries(u->key) + " set" + entries(u->set);
    if (const auto* i = std::get_if<Insert>(&c))
        return "insert" + entries(i->values);
    return "delete key" + entries(std::get<Delete>(c).key);
}

TEST(Changes, ReadsTheBrowsersBatch)
{
    // The op member is accepted alongside the batch, and a null in set becomes an entry with no
    // value.
    auto r = read(R"({"op": "preview_changes", "schema": "main", "table": "people", "changes": [
      {"kind": "update", "key": [["id", "7"]], "set": [["name", "Oak"], ["note", null]]},
      {"kind": "insert", "values": [["name", "Elm"]]},
      {"kind": "delete", "key": [["id", "9"]]}]})");
    ASSERT_TRUE(r.ok()) << r.error().message;
    const Changes& c = r.value();
    EXPECT_EQ(c.schema, "main");
    EXPECT_EQ(c.table, "people");
    ASSERT_EQ(c.changes.size(), 3u);
    // Changes keep the request's order, and entries keep their order within each list.
    EXPECT_EQ(summary(c.changes[0]), "update key[id=7;] set[name=Oak;note=NULL;]");
    EXPECT_EQ(summary(c.changes[1]), "insert[name=Elm;]");
    EXPECT_EQ(summary(c.changes[2]), "delete key[id=9;]");
}

TEST(Changes, AcceptedShapes)
{
    struct Case {
        std::string text;
        std::string changes;  // summaries joined by " | "
    };
    // Among the accepted shapes, a delete ignores a set member, and empty key and set lists are
    // kept. A repeated column stays twice, and a change may be an array of its kind followed by
    // its lists in order. Member order and unknown members make no difference.
    const Case cases[] = {
        {R"({"op": "preview_changes", "table": "t", "changes": []})", ""},
        {R"({"table": "t", "changes": [{"kind": "delete", "key": [["id", "1"]], "set": [["a", "b"]]}]})",
         "delete key[id=1;]"},
        {R"({"table": "t", "changes": [{"kind": "update", "key": [], "set": []}, {"kind": "insert", "values": []}]})",
         "update key[] set[] | insert[]"},
        {R"({"table": "t", "changes": [{"kind": "insert", "values": [["a", "1"], ["a", "2"], ["age", "42"]]}]})",
         "insert[a=1;a=2;age=42;]"},
        {R"({"table": "t", "changes": [["update", [["id", "1"]], [["a", null]]], ["insert", []], ["delete", [["k", "v"]]]]})",
         "update key[id=1;] set[a=NULL;] | insert[] | delete key[k=v;]"},
        {R"({"table": "t", "changes": [{"values": [["x", "y"]], "kind": "insert", "zzz": 1}]})", "insert[x=y;]"},
        // Values a text cannot carry: a blob's hexadecimal digits, a number to be written bare.
        {R"({"table": "t", "changes": [{"kind": "insert", "values": [["b", {"blob": "00fF41"}], ["e", {"blob": ""}],)"
         R"( ["n", {"number": "5"}], ["r", {"number": "-2.5e-7"}], ["i", {"number": "9e999"}], ["s", "5"],)"
         R"( ["t", {"text_bytes": "41ff42"}]]}]})",
         "insert[b=blob:00fF41;e=blob:;n=number:5;r=number:-2.5e-7;i=number:9e999;s=5;t=bytes:41ff42;]"},
        // The row identity is a key entry like any other; members beyond the batch's are skipped.
        {R"({"table": "t", "check": ["a"], "changes": [{"kind": "update", "key": [["__ovrin_rowid__", "17"]], "set": [["__ovrin_rowid__", "1"]], "seen": "ab"}]})",
         "update key[__ovrin_rowid__=17;] set[__ovrin_rowid__=1;]"},
    };
    // Summaries are joined in the batch's order, so a dropped or reordered change shows up as a
    // mismatch.
    for (const auto& c : cases) {
        auto r = read(c.text);
        ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().message;
        std::string joined;
        for (const auto& change : r.value().changes)
            joined += (joined.empty() ? "" : " | ") + summary(change);
        EXPECT_EQ(joined, c.changes) << c.text;
    }
    // A null schema and a missing one both read as no schema, while an empty string is kept as a
    // schema of its own.
    EXPECT_FALSE(read(R"({"table": "t", "changes": [], "schema": null})").value().schema.has_value());
    EXPECT_FALSE(read(R"({"table": "t", "changes": []})").value().schema.has_value());
    EXPECT_EQ(read(R"({"table": "t", "changes": [], "schema": ""})").value().schema, "");
}

TEST(Changes, Refusals)
{
    // The single message for any map that is not exactly one of the three value forms with a
    // well-formed literal. It is the same whatever the bad literal was.
    const std::string kExactRefusal = "invalid value: map, expected a string, null, {\"blob\": hex digits}, "
                                      "{\"number\": a decimal literal} or {\"text_bytes\": hex digits}";
    struct Case {
        std::string text;
        std::string message;
    };
    // A missing table is reported before missing changes. Kinds are compared with their case, so
    // "Update" is refused. A bad change after good ones is still refused. Numbers and booleans are
    // not accepted as values. In the array form, the length counts the elements after the kind:
    // ["update"] has 0 of 2, and ["delete", [], []] has 2 of 1.
    const Case cases[] = {
        {R"({"changes": []})", "missing field `table`"},
        {R"({"table": "t"})", "missing field `changes`"},
        {R"({})", "missing field `table`"},
        {R"({"table": "t", "changes": null})", "invalid type: null, expected a sequence"},
        {R"({"table": 5, "changes": []})", "invalid type: integer `5`, expected a string"},
        {R"({"table": "t", "changes": [], "schema": 5})", "invalid type: integer `5`, expected a string"},
        {R"(5)", "invalid type: integer `5`, expected struct Changes"},
        // The first refused member in byte order of the keys wins: "changes" < "schema" < "table".
        {R"({"table": 5, "changes": null, "schema": 1})", "invalid type: null, expected a sequence"},
        {R"({"table": 5, "schema": 1, "changes": []})", "invalid type: integer `1`, expected a string"},
        // One change.
        {R"({"table": "t", "changes": [5]})", "invalid type: integer `5`, expected internally tagged enum Change"},
        {R"({"table": "t", "changes": ["update"]})",
         "invalid type: string \"update\", expected internally tagged enum Change"},
        {R"({"table": "t", "changes": [{}]})", "missing field `kind`"},
        {R"({"table": "t", "changes": [{"key": []}]})", "missing field `kind`"},
        {R"({"table": "t", "changes": [{"kind": 1}]})", "invalid type: integer `1`, expected variant identifier"},
        {R"({"table": "t", "changes": [{"kind": null}]})", "invalid type: null, expected variant identifier"},
        {R"({"table": "t", "changes": [{"kind": "remove", "key": []}]})",
         "unknown variant `remove`, expected one of `update`, `insert`, `delete`"},
        {R"({"table": "t", "changes": [{"kind": "Update", "key": [], "set": []}]})",
         "unknown variant `Update`, expected one of `update`, `insert`, `delete`"},
        {R"({"table": "t", "changes": [{"kind": "update", "key": [["id", "1"]]}]})", "missing field `set`"},
        {R"({"table": "t", "changes": [{"kind": "update"}]})", "missing field `key`"},
        {R"({"table": "t", "changes": [{"kind": "update", "set": []}]})", "missing field `key`"},
        {R"({"table": "t", "changes": [{"kind": "insert"}]})", "missing field `values`"},
        {R"({"table": "t", "changes": [{"kind": "delete", "set": []}]})", "missing field `key`"},
        {R"({"table": "t", "changes": [{"kind": "insert", "values": [["ok", "1"]]}, {"kind": "x"}]})",
         "unknown variant `x`, expected one of `update`, `insert`, `delete`"},
        {R"({"table": "t", "changes": [{"kind": "delete", "key": [{"rowid": "1"}]}]})",
         "invalid type: map, expected a tuple of size 2"},
        // Entry lists and entries.
        {R"({"table": "t", "changes": [{"kind": "insert", "values": {}}]})", "invalid type: map, expected a sequence"},
        {R"({"table": "t", "changes": [{"kind": "insert", "values": null}]})",
         "invalid type: null, expected a sequence"},
        {R"({"table": "t", "changes": [{"kind": "insert", "values": [["age", 42]]}]})",
         "invalid type: integer `42`, expected a string"},
        {R"({"table": "t", "changes": [{"kind": "insert", "values": [["age", true]]}]})",
         "invalid type: boolean `true`, expected a string"},
        {R"({"table": "t", "changes": [{"kind": "insert", "values": [[1, "x"]]}]})",
         "invalid type: integer `1`, expected a string"},
        {R"({"table": "t", "changes": [{"kind": "insert", "values": [["note"]]}]})",
         "invalid length 1, expected a tuple of size 2"},
        // Only the two exact forms, with nothing that could end their literal.
        {R"({"table": "t", "changes": [{"kind": "insert", "values": [["b", {"blob": "0G"}]]}]})",
         kExactRefusal},
        {R"({"table": "t", "changes": [{"kind": "insert", "values": [["b", {"blob": "abc"}]]}]})",
         kExactRefusal},
        {R"({"table": "t", "changes": [{"kind": "insert", "values": [["b", {"blob": "00'); DROP TABLE t; --"}]]}]})",
         kExactRefusal},
        {R"({"table": "t", "changes": [{"kind": "insert", "values": [["n", {"number": "1; DROP TABLE t"}]]}]})",
         kExactRefusal},
        {R"({"table": "t", "changes": [{"kind": "insert", "values": [["n", {"number": "1."}]]}]})",
         kExactRefusal},
        {R"({"table": "t", "changes": [{"kind": "insert", "values": [["n", {"number": "+1"}]]}]})",
         kExactRefusal},
        {R"({"table": "t", "changes": [{"kind": "insert", "values": [["n", {"number": "inf"}]]}]})",
         kExactRefusal},
        {R"({"table": "t", "changes": [{"kind": "insert", "values": [["n", {"number": 5}]]}]})",
         kExactRefusal},
        {R"({"table": "t", "changes": [{"kind": "insert", "values": [["n", {}]]}]})",
         kExactRefusal},
        {R"({"table": "t", "changes": [{"kind": "insert", "values": [["n", {"blob": "00", "number": "1"}]]}]})",
         kExactRefusal},
        {R"({"table": "t", "changes": [{"kind": "insert", "values": [["n", {"text": "x"}]]}]})",
         kExactRefusal},
        {R"({"table": "t", "changes": [{"kind": "insert", "values": [["n", {"text_bytes": "x'"}]]}]})",
         kExactRefusal},
        {R"({"table": "t", "changes": [{"kind": "insert", "values": [[]]}]})",
         "invalid length 0, expected a tuple of size 2"},
        {R"({"table": "t", "changes": [{"kind": "insert", "values": [["a", "b", "c"]]}]})",
         "invalid length 3, expected 2 elements in sequence"},
        {R"({"table": "t", "changes": [{"kind": "insert", "values": ["a"]}]})",
         "invalid type: string \"a\", expected a tuple of size 2"},
        // The array form of a change.
        {R"({"table": "t", "changes": [[]]})", "missing field `kind`"},
        {R"({"table": "t", "changes": [[1]]})", "invalid type: integer `1`, expected variant identifier"},
        {R"({"table": "t", "changes": [["update"]]})",
         "invalid length 0, expected struct variant Change::Update with 2 elements"},
        {R"({"table": "t", "changes": [["update", []]]})",
         "invalid length 1, expected struct variant Change::Update with 2 elements"},
        {R"({"table": "t", "changes": [["insert"]]})",
         "invalid length 0, expected struct variant Change::Insert with 1 element"},
        {R"({"table": "t", "changes": [["delete"]]})",
         "invalid length 0, expected struct variant Change::Delete with 1 element"},
        {R"({"table": "t", "changes": [["delete", [], []]]})", "invalid length 2, expected 1 element in sequence"},
    };
    // Every text must be refused, and its message is compared in full.
    for (const auto& c : cases)
        EXPECT_EQ(refusal(c.text), c.message) << c.text;
}

// The page's definition goes to the backend as it came. The columns a batch writes or names are
// listed once, in the batch's order.
TEST(Changes, ThePagesDefinitionAndTheColumnsOfABatch)
{
    // An update may carry a shown member, and the definition may be any map; it is kept as its
    // parsed value.
    auto r = read(R"({"table": "t", "definition": {"schema_version": 7, "columns": [{"name": "b"}]}, "changes": [
      {"kind": "update", "key": [["id", "1"]], "set": [["b", "x"], ["c", "y"]], "shown": ["b1", null]},
      {"kind": "insert", "values": [["c", "1"], ["id", "2"]]},
      {"kind": "delete", "key": [["k", "3"]]}]})");
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r.value().definition, ovrin::json::Value::parse(R"({"schema_version": 7, "columns": [{"name": "b"}]})"));
    // columns_of walks each change's key, then its set or values, keeping first appearances. That
    // gives id from the update's key, b and c from its set, nothing new from the insert, and k
    // from the delete.
    EXPECT_EQ(ovrin::request::columns_of(r.value()), (std::vector<std::string>{"id", "b", "c", "k"}));
    // A null definition reads as none, while a number or an array is refused for not being a map.
    EXPECT_FALSE(read(R"({"table": "t", "changes": [], "definition": null})").value().definition.has_value());

    EXPECT_EQ(refusal(R"({"table": "t", "changes": [], "definition": 5})"), "invalid type: integer `5`, expected a map");
    EXPECT_EQ(refusal(R"({"table": "t", "changes": [], "definition": [1]})"), "invalid type: sequence, expected a map");
}

// A change request read straight from its text is exactly what its parsed value, byte codes
// read back, makes of it; a text of any other shape is left to the parsed value, which gives
// any refusal.
TEST(Changes, ReadStraightFromTheTextAsFromItsParsedValue)
{
    // direct[2] and direct[5] are looked into by index below, so their places in the array matter.
    const std::string direct[] = {
        R"({"op": "preview_changes", "schema": "main", "table": "people", "changes": [
          {"kind": "update", "key": [["id", "7"]], "set": [["name", "Oak"], ["note", null]]},
          {"kind": "insert", "values": [["name", "Elm"]]},
          {"kind": "delete", "key": [["id", "9"]]}]})",
        R"( {"changes": [], "table": "", "schema": null, "op": "apply_changes"} )",
        // Byte codes are read back in names, values and shown texts; a shown element that is
        // no text leaves its cell without one.
        R"({"op": "apply_changes", "schema": "s\uDBFF\uDFFF", "table": "t\uDBFF\uDFFF", "changes": [{"kind": "update",
          "key": [["__ovrin_rowid__", "1"], ["c\uDBFF\uDFFF", "v\uDBFF\uDFFF"]], "set": [["a", "x"], ["b", "y"], ["c", "z"]],
          "shown": ["\uDBFF\uDFFF", null, 3, "w"]}], "lock_wait_ms": 250})",
        R"({"op": "apply_changes", "table": "t", "lock_wait_ms": -1, "definition": {"schema_version": 7, "raw_filter": "\uDBFF\uDFFF",
          "columns": [{"name": "b\uDBFF\uDFFF"}]}, "changes": [{"kind": "insert", "values": [["b", {"blob": "00fF41"}],
          ["n", {"number": "-2.5e-7"}], ["t", {"text_bytes": "41ff42"}], ["e", ""]], "zzz": [1, {"a": null}]}], "x": {}})",
        R"({"op": "apply_changes", "table": "t", "changes": [{"kind": "delete", "key": [["id", "1"]], "set": [["a", "b"]], "shown": {}}]})",
        // Byte codes written as their own bytes, beside UTF-8 that holds none.
        "{\"op\": \"apply_changes\", \"table\": \"t\xF4\x8F\xBF\xBF\", \"changes\": [{\"kind\": \"delete\", \"key\": "
        "[[\"c\xC3\xA6\", \"v\xF4\x8F\xBE\x80\"]]}]}",
    };
    // The parsed route reads byte codes back with decode_texts before from_value, so both routes
    // are compared on the bytes the texts stand for.
    for (const auto& text : direct) {
        const auto read = ovrin::request::read_change_request(text);
        ASSERT_TRUE(read.has_value()) << text;
        auto value = ovrin::json::parse(text);
        ASSERT_TRUE(value.ok()) << text;
        ovrin::request::decode_texts(value.value());
        const auto changes = Changes::from_value(value.value());
        ASSERT_TRUE(changes.ok()) << text << ": " << changes.error().message;
        // op is compared with the parsed value's op member, so a text with its members in another
        // order, such as direct[1], still matches.
        EXPECT_EQ(read->op, value.value()["op"]) << text;
        EXPECT_EQ(read->changes, changes.value()) << text;
    }
    const auto coded = ovrin::request::read_change_request(direct[2]);
    const auto& update = std::get<Update>(coded->changes.changes[0]);
    // The escape pair in direct[2] is read back to the single byte FF in the table name and in a
    // key value, and lock_wait_ms becomes a duration.
    EXPECT_EQ(coded->changes.table, "t\xFF");
    EXPECT_EQ(update.key[1].value, "v\xFF");
    // Each shown element keeps its place: the coded text becomes its byte, null a default
    // ShownText, the number 3 nullopt, and "w" stays itself.
    EXPECT_EQ(update.shown, (std::vector<std::optional<ovrin::request::ShownText>>{"\xFF", ovrin::request::ShownText(), std::nullopt, "w"}));
    EXPECT_EQ(coded->changes.lock_wait, std::chrono::milliseconds(250));
    // In direct[5] the byte codes are written as raw bytes. F4 8F BF BF gives 0x80 | (1 << 6) |
    // 0x3F = 0xFF, F4 8F BE 80 gives 0x80, and the plain UTF-8 of the column name is left as it
    // is.
    const auto raw = ovrin::request::read_change_request(direct[5]);
    ASSERT_TRUE(raw.has_value());
    EXPECT_EQ(raw->changes.table, "t\xFF");
    EXPECT_EQ(std::get<ovrin::request::Delete>(raw->changes.changes[0]).key[0],
              (ovrin::request::Entry{"c\xC3\xA6", std::string("v\x80")}));

    // These are texts that read_change_request leaves to the parsed route: another op, a missing
    // member, duplicate members, the array form of a change, bad values, and text that is not a
    // single JSON object. Some, such as ["insert", []], are accepted by from_value, so nullopt
    // here means only that the direct route declined.
    const std::string left_to_the_parsed_value[] = {
        R"({"op": "count", "table": "t", "changes": []})",
        R"({"op": "apply_changes", "table": "t"})",
        R"({"op": "apply_changes", "table": "t", "table": "u", "changes": []})",
        R"({"op": "apply_changes", "table": "t", "changes": [["insert", []]]})",
        R"({"op": "apply_changes", "table": "t", "changes": [{"kind": "update", "key": []}]})",
        R"({"op": "apply_changes", "table": "t", "changes": [{"kind": "insert", "kind": "insert", "values": []}]})",
        R"({"op": "apply_changes", "table": "t", "changes": [{"kind": "upsert", "values": []}]})",
        R"({"op": "apply_changes", "table": "t", "changes": [{"kind": "insert", "values": [["a", "1", "2"]]}]})",
        R"({"op": "apply_changes", "table": "t", "changes": [{"kind": "insert", "values": [["a", {"blob": "0"}]]}]})",
        R"({"op": "apply_changes", "table": "t", "changes": [{"kind": "insert", "values": [["a", 1]]}]})",
        R"({"op": "apply_changes", "table": "t", "changes": [], "definition": 5})",
        R"({"op": "apply_changes", "table": "t", "changes": []} x)",
        R"({"op": "apply_changes", "table": "t", "changes": [})",
        R"(["apply_changes", "t"])",
    };
    // Each must give nullopt rather than a result, whatever the parsed route later makes of it.
    for (const auto& text : left_to_the_parsed_value)
        EXPECT_FALSE(ovrin::request::read_change_request(text).has_value()) << text;
}

}  // namespace
