#include "error/core_error.h"
#include "json/error_record.h"
#include "json/writer.h"
#include "utf8/byte_codes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using ovrin::CoreError;

TEST(ErrorRecord, TextShapes)
{
    struct Case {
        CoreError error;
        std::string text;
    };
    const Case cases[] = {
        {CoreError::make("QUERY", "boom"), R"({"error":{"code":"QUERY","message":"boom"}})"},
        {CoreError{"HOSTKEY_UNKNOWN", "m", std::string("SHA256:abc")},
         R"({"error":{"code":"HOSTKEY_UNKNOWN","fingerprint":"SHA256:abc","message":"m"}})"},
        {CoreError::make("QUERY", "say \"hi\"\\\nHint: x"),
         R"({"error":{"code":"QUERY","message":"say \"hi\"\\\nHint: x"}})"},
        {CoreError::make("QUERY", std::string("a\0b\x01", 4)), R"({"error":{"code":"QUERY","message":"a\u0000b\u0001"}})"},
    };
    for (const auto& c : cases) {
        const std::string text = ovrin::json::error_record(c.error);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(text.find('\0'), std::string::npos);
        // Reads back exactly.
        auto v = nlohmann::json::parse(text);
        EXPECT_EQ(v["error"]["message"].get<std::string>(), c.error.message);
    }
}

// A message naming something whose bytes are not UTF-8 keeps them, byte-coded as a cell is.
TEST(ErrorRecord, BytesThatAreNotUtf8AreByteCodedNotThrown)
{
    const std::string text = ovrin::json::error_record(CoreError::make("QUERY", "bad \xff\xfe end"));
    EXPECT_EQ(text, "{\"error\":{\"code\":\"QUERY\",\"message\":\"bad \xF4\x8F\xBF\xBF\xF4\x8F\xBF\xBE end\"}}");
}

TEST(Result, ReadingTheSideItDoesNotHoldThrowsForTheFaultGuard)
{
    // A bug must cost one call (the boundary's fault guard reports it), never the process.
    const ovrin::Result<int> failed = CoreError::make("QUERY", "boom");
    const ovrin::Result<int> held = 7;
    EXPECT_EQ(failed.error().message, "boom");
    EXPECT_EQ(held.value(), 7);
    EXPECT_THROW((void)failed.value(), std::bad_variant_access);
    EXPECT_THROW((void)held.error(), std::bad_variant_access);
    EXPECT_THROW((void)ovrin::Result<std::string>(CoreError::make("QUERY", "boom")).value().size(), std::bad_variant_access);
}

TEST(JsonWriter, CompactSortedAndSafe)
{
    nlohmann::json v = {{"ok", {{"estimated", false}, {"count", 3}}}, {"b", {1, -2, 2.5, nullptr, "x"}}};
    EXPECT_EQ(ovrin::json::write(v), R"({"b":[1,-2,2.5,null,"x"],"ok":{"count":3,"estimated":false}})");
    nlohmann::json big = uint64_t{18446744073709551615u};
    EXPECT_EQ(ovrin::json::write(big), "18446744073709551615");
}

// Every string is written in the byte-code form: a byte that is not part of UTF-8 as its code,
// a text that already holds a code with its bytes coded too, everything else as it is; the
// form reads back to exactly the bytes written.
TEST(JsonWriter, StringsAreByteCoded)
{
    const std::pair<std::string, std::string> cases[] = {
        {"\xc3\x28", "\xF4\x8F\xBF\x83("},
        {"t\xe6", "t\xF4\x8F\xBF\xA6"},
        {"n\xef\xbf\xbd", "n\xef\xbf\xbd"},                                                        // a real U+FFFD
        {"\xf4\x8f\xbe\x80", "\xF4\x8F\xBF\xB4\xF4\x8F\xBE\x8F\xF4\x8F\xBE\xBE\xF4\x8F\xBE\x80"},  // U+10FF80 itself
        {"\xf4\x8f\xbd\xbf", "\xf4\x8f\xbd\xbf"},                                                  // U+10FF7F is no code
        {"\xe0\x80\x80", "\xF4\x8F\xBF\xA0\xF4\x8F\xBE\x80\xF4\x8F\xBE\x80"},                      // overlong
    };
    for (const auto& [bytes, coded] : cases) {
        const std::string text = ovrin::json::write(nlohmann::json{{"name", bytes}});
        EXPECT_EQ(text, "{\"name\":\"" + coded + "\"}") << bytes;
        EXPECT_EQ(ovrin::utf8::bytes_of(nlohmann::json::parse(text)["name"].get<std::string>()), bytes);
    }
}

TEST(JsonWriter, DoubleForms)
{
    const std::pair<double, const char*> cases[] = {
        {5.0, "5.0"}, {0.734, "0.734"}, {12.0, "12.0"}, {1e300, "1e+300"}, {0.1 + 0.2, "0.30000000000000004"}};
    for (auto [d, s] : cases)
        EXPECT_EQ(ovrin::json::format_double(d), s);
}

TEST(JsonWriter, Utf8Validation)
{
    const std::pair<std::string, bool> cases[] = {
        {"plain", true}, {"\xc3\xa6\xc3\xb8\xc3\xa5", true}, {"\xf0\x9f\x98\x80", true}, {"\xc0\xaf", false},  // overlong
        {"\xed\xa0\x80", false},                                                                               // surrogate
        {"\xf4\x90\x80\x80", false},
        {"\xe2\x82", false},
        {"\x80", false}};
    for (const auto& [s, ok] : cases)
        EXPECT_EQ(ovrin::json::is_valid_utf8(s), ok) << s;
}
