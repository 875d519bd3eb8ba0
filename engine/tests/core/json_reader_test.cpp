/*
 * Tests the JSON reader's refusals and accepted values, number kinds, nesting limit and UTF-8
 * checks, along with the describe helpers that phrase values for error messages and the string
 * writer's escaping. Most cases go through refusal(). It parses the text and, on success, writes
 * the value back, so one string comparison covers both outcomes. Refusal messages end with a line
 * and column. Accepted values are compared in written form, which sorts object keys and keeps the
 * last of duplicated keys. The escape test writes with append_string and reads the result back
 * through parse, so the writer and reader are checked against each other.
 */
#include "json/describe.h"
#include "json/reader.h"
#include "json/writer.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

using ovrin::json::parse;
using ovrin::json::Value;

// Returns "accepted: " plus the written value when the text parses, so a case that should be
// refused fails showing what was read. Otherwise it returns the message, after checking that every
// reader refusal is a REQUEST error without a fingerprint.
std::string refusal(std::string_view text)
{
    auto r = parse(text);
    if (r.ok())
        return "accepted: " + ovrin::json::write(r.value());
    EXPECT_EQ(r.error().code, "REQUEST");
    EXPECT_FALSE(r.error().fingerprint.has_value());
    return r.error().message;
}

TEST(JsonReader, SyntaxRefusalsCarryTheirPlace)
{
    struct Case {
        std::string text;
        std::string message;
    };
    // Number refusals come after the whole number is read. "1e400" is reported at column 5, its
    // last digit. Exponents past 32 bits, as in "1e2147483648", are refused as out of range like
    // any other overflow.
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"\n", "EOF while parsing a value at line 2 column 0"},
        {"x", "expected value at line 1 column 1"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"[,1]", "expected value at line 1 column 2"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"{,}", "key must be a string at line 1 column 2"},
        {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
        {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"\"a\\x\"", "invalid escape at line 1 column 4"},
        {"\"a\\", "EOF while parsing a string at line 1 column 3"},
        {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
        {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
        {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\\uD800x\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
        {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"\\uD800", "EOF while parsing a string at line 1 column 7"},
        {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"a\x01"
         "b\"",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        // A raw line feed is the offending character: counted, it ends its line.
        {"[\"a\nb\"]", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"nulx", "expected ident at line 1 column 4"},
        {"True", "expected value at line 1 column 1"},
        {"fals", "EOF while parsing a value at line 1 column 4"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"-x", "invalid number at line 1 column 2"},
        {"01", "invalid number at line 1 column 2"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.x", "invalid number at line 1 column 3"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"1e+x", "invalid number at line 1 column 4"},
        {"+1", "expected value at line 1 column 1"},
        {".5", "expected value at line 1 column 1"},
        {"1e400", "number out of range at line 1 column 5"},
        {"-1e400", "number out of range at line 1 column 6"},
        {"1e2147483648", "number out of range at line 1 column 12"},
        {"[1e2147483648000]", "number out of range at line 1 column 13"},
        {"{\"a\":1}{", "trailing characters at line 1 column 8"},
        {"{\"a\":1},", "trailing characters at line 1 column 8"},
        {"1 2", "trailing characters at line 1 column 3"},
        {"[1,\n  2,\n  x]", "expected value at line 3 column 3"},
        {"{\"a\":\n\"b\tc\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 3"},
        {"[\r\n1,\r\n]", "trailing comma at line 3 column 1"},
    };
    // The text is streamed on failure so the failing case is named in the output.
    for (const auto& c : cases)
        EXPECT_EQ(refusal(c.text), c.message) << c.text;
}

TEST(JsonReader, ReadsValues)
{
    struct Case {
        std::string text;
        std::string written;
    };
    const Case cases[] = {
        {" null ", "null"},
        {"\t[true,false]\r\n", "[true,false]"},
        {R"({"b":1,"a":[],"c":{}})", R"({"a":[],"b":1,"c":{}})"},
        {R"({"a":1,"a":2})", R"({"a":2})"},
        {R"({"a":{"x":1},"a":"last"})", R"({"a":"last"})"},
        {R"("\"\\\/\b\f\n\r\t")", R"("\"\\/\b\f\n\r\t")"},
        {R"("\u00e6\u00F8\u00e5")", "\"\xC3\xA6\xC3\xB8\xC3\xA5\""},
        {R"("\uD83D\uDE00")", "\"\xF0\x9F\x98\x80\""},
        // Each escape in as few bytes as UTF-8 takes, on both sides of every length's edge.
        {R"("\u007F\u0080\u07FF\u0800\uFFFF\uD800\uDC00")",
         "\"\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\""},
        {R"("\u0000")", R"("\u0000")"},
        {"\"\xC3\xA6\"", "\"\xC3\xA6\""},
        {"0", "0"},
        {"-0", "-0.0"},
        {"18446744073709551615", "18446744073709551615"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"1.5", "1.5"},
        {"1E+2", "100.0"},
        {"0e2147483648", "0.0"},
        {"1e-2147483648", "0.0"},
        {"1.5e-400", "0.0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(refusal(c.text), "accepted: " + c.written) << c.text;
}

// A non-negative whole number reads as unsigned and a negative one as signed; a fraction makes a
// float even when it is whole, as "5.0" shows. UINT64_MAX still fits unsigned, one more does not.
// "-0" is a float that keeps its sign bit, so it is not the integer zero.
TEST(JsonReader, NumbersKeepTheirKind)
{
    auto v = parse("[5,-5,5.0,18446744073709551615,18446744073709551616,-9223372036854775809,-0]");
    ASSERT_TRUE(v.ok());
    const Value& a = v.value();
    EXPECT_TRUE(a[0].is_number_unsigned());
    EXPECT_EQ(a[0].get<uint64_t>(), 5u);
    EXPECT_TRUE(a[1].is_number_integer() && !a[1].is_number_unsigned());
    EXPECT_EQ(a[1].get<int64_t>(), -5);
    EXPECT_TRUE(a[2].is_number_float());
    EXPECT_EQ(a[3].get<uint64_t>(), UINT64_MAX);
    // Past the 64-bit ranges a whole number becomes a double.
    EXPECT_TRUE(a[4].is_number_float());
    EXPECT_DOUBLE_EQ(a[4].get<double>(), 18446744073709551616.0);
    EXPECT_TRUE(a[5].is_number_float());
    EXPECT_TRUE(a[6].is_number_float());
    EXPECT_TRUE(std::signbit(a[6].get<double>()));
}

// 127 open brackets parse; the 128th is refused at column 128, its own position. Each object level
// "{\"a\":" is 5 characters, so the 128th `{` is at column 127*5+1 = 636. The million-bracket
// input is refused at the same column, so the limit is checked while descending, before the rest
// is read.
TEST(JsonReader, NestingStopsAtTheHundredAndTwentyEighthLevel)
{
    const std::string ok = std::string(127, '[') + std::string(127, ']');
    EXPECT_TRUE(parse(ok).ok());
    const std::string deep = std::string(128, '[') + std::string(128, ']');
    EXPECT_EQ(refusal(deep), "recursion limit exceeded at line 1 column 128");
    std::string objects;
    for (int i = 0; i < 128; ++i)
        objects += "{\"a\":";
    EXPECT_EQ(refusal(objects), "recursion limit exceeded at line 1 column " + std::to_string(127 * 5 + 1));
    // Far deeper input is refused just the same, without exhausting the stack.
    EXPECT_EQ(refusal(std::string(1'000'000, '[')), "recursion limit exceeded at line 1 column 128");
}

// Columns here count bytes. The broken sequence is reported one past its first byte: in
// "[\"a\xFF\"]" that byte is the fourth, and the message says column 5. The same holds inside a
// key.
TEST(JsonReader, BrokenUtf8InsideAStringIsRefused)
{
    EXPECT_EQ(refusal("[\"a\xFF\"]"), "invalid unicode code point at line 1 column 5");
    EXPECT_EQ(refusal("{\"\xC3\":1}"), "invalid unicode code point at line 1 column 4");
}

// shortest_double gives the shortest digits that read back to the same double. It keeps ".0" on
// whole values and uses plain notation from 0.00001 up to 1e15, with exponent form beyond (1e16,
// 1e-6). The exponent has no '+' or leading zero.
TEST(JsonDescribe, FoundValues)
{
    using namespace ovrin::json;
    const std::pair<double, const char*> floats[] = {
        {5432.0, "5432.0"},
        {1.5, "1.5"},
        {-0.0, "-0.0"},
        {0.1, "0.1"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e16"},
        {1e300, "1e300"},
        {0.0001, "0.0001"},
        {0.00001, "0.00001"},
        {1e-6, "1e-6"},
        {1.25e-7, "1.25e-7"},
        {123456.789, "123456.789"},
        {1.8446744073709552e19, "1.8446744073709552e19"},
    };
    for (auto [d, s] : floats)
        EXPECT_EQ(shortest_double(d), s);
    EXPECT_EQ(describe_float(5432.0), "floating point `5432.0`");
    EXPECT_EQ(describe_string("5432"), "string \"5432\"");
    EXPECT_EQ(describe_string("a\"b\\c\nd\te\x01"), "string \"a\\\"b\\\\c\\nd\\te\\u{1}\"");
    EXPECT_EQ(describe(Value(nullptr)), "null");
    EXPECT_EQ(describe(Value(true)), "boolean `true`");
    EXPECT_EQ(describe(Value(-1)), "integer `-1`");
    EXPECT_EQ(describe(Value(7)), "integer `7`");
    EXPECT_EQ(describe(Value::array()), "sequence");
    EXPECT_EQ(describe(Value::object()), "map");
    const std::string_view kinds[] = {"sqlite", "postgres"};
    // Two expected names are joined with " or ", each in backticks.
    EXPECT_EQ(unknown_variant("x", kinds), "unknown variant `x`, expected `sqlite` or `postgres`");
}

// Strings are written and read by runs tested eight bytes at a time: whatever must be escaped
// (or is not ASCII) is found at every place of such a word, in short and long runs alike.
TEST(JsonStrings, EscapesAtEveryPlaceOfARun)
{
    using ovrin::json::append_string;
    const std::pair<std::string, std::string> specials[] = {
        {"\"", R"(\")"},
        {"\\", R"(\\)"},
        {"\n", R"(\n)"},
        {std::string(1, '\0'), R"(\u0000)"},
        {"\x1F", R"(\u001f)"},
        {"\xC3\xA6", "\xC3\xA6"},
        {"\x7F", "\x7F"},
    };
    // The "before" lengths straddle multiples of 8 (7, 8, 9, 15, 16, 17) and include long runs, so
    // the first special lands at every offset within an 8-byte word. The "after" lengths put the
    // second copy in the same word or a later one.
    for (const size_t before : {0, 1, 6, 7, 8, 9, 15, 16, 17, 130, 255, 300}) {
        for (const size_t after : {0, 1, 7, 8, 9, 200}) {
            for (const auto& [raw, escaped] : specials) {
                const std::string text = std::string(before, 'a') + raw + std::string(after, 'b') + raw;
                const std::string expected = "\"" + std::string(before, 'a') + escaped + std::string(after, 'b') + escaped + "\"";
                // The buffer starts with "[" to show that append_string appends to what is there.
                std::string written = "[";
                append_string(written, text);
                ASSERT_EQ(written, "[" + expected) << before << " " << after << " " << escaped;
                // Reading the expected text must restore the raw input exactly, including an
                // embedded NUL.
                auto read = parse(expected);
                ASSERT_TRUE(read.ok()) << expected;
                EXPECT_EQ(read.value().get<std::string>(), text) << before << " " << after << " " << escaped;
            }
        }
    }
}

}  // namespace
