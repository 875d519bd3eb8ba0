/*
 * Checks how `parse` turns configuration text into a `Config`, for both good and bad input. Two
 * helpers drive every test. `refusal` returns the error message, or the word "accepted" when the
 * text parses. `accepted` returns the parsed value, or a default `Config` after a failed
 * expectation. The refusal table pins each message down to its line and column. The other tests
 * cover defaults, every field, the positional array form, one-key enum objects, how keys are
 * matched, number ranges, and where null may stand for absence.
 */
#include "config/config.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using ovrin::config::Config;
using ovrin::config::DbKind;
using ovrin::config::parse;
using ovrin::config::TlsMode;

// Returns the message alone so a table can compare it as one string. A case that should parse can
// sit in the same table by expecting the word "accepted".
std::string refusal(std::string_view text)
{
    auto r = parse(text);
    if (r.ok())
        return "accepted";
    // Every refusal in these tests carries the code "REQUEST" and no fingerprint. Each call
    // therefore checks this as well as the message.
    EXPECT_EQ(r.error().code, "REQUEST");
    EXPECT_FALSE(r.error().fingerprint.has_value());
    return r.error().message;
}

// On failure it records the input text and the message. It then returns a default `Config`, so the
// caller's field checks still run instead of reading a value the result does not hold.
Config accepted(std::string_view text)
{
    auto r = parse(text);
    // The conditional keeps `error()` from being read on a success.
    EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error().message);
    return r.ok() ? r.value() : Config{};
}

// Columns count the characters read so far on the current line. For `{"kind":"postgres",}` the
// comma is character 19 and the closing brace is character 20, so the trailing comma is reported
// at column 20. An empty text ends at column 0.
TEST(ConfigParse, Refusals)
{
    struct Case {
        std::string text;
        std::string message;
    };
    // Integers too large for the target type are refused as values ("invalid value: integer"). A
    // number with a fraction or exponent is refused as a type, and `5e3` is shown as `5000.0`. An
    // unsigned integer above the u64 maximum becomes a floating point number, while a negative
    // integer stays an integer at any length.
    const Case cases[] = {
        // Whole text.
        {"", "EOF while parsing a value at line 1 column 0"},
        {"{}", "missing field `kind` at line 1 column 2"},
        {"[]", "invalid length 0, expected struct Config with 12 elements at line 1 column 2"},
        {"\"x\"", "invalid type: string \"x\", expected struct Config at line 1 column 3"},
        {"5", "invalid type: integer `5`, expected struct Config at line 1 column 1"},
        {"null", "invalid type: null, expected struct Config at line 1 column 4"},
        {"x", "expected value at line 1 column 1"},
        {R"({"kind":"sqlite"} x)", "trailing characters at line 1 column 19"},
        {R"({"kind":"sqlite"},)", "trailing characters at line 1 column 18"},
        {R"({"kind":"sqlite"})"
         "{}",
         "trailing characters at line 1 column 18"},
        {R"({"kind":"postgres",})", "trailing comma at line 1 column 20"},
        {R"({"kind" "postgres"})", "expected `:` at line 1 column 9"},
        {R"({"kind":"postgres")", "EOF while parsing an object at line 1 column 18"},
        {R"({kind:"postgres"})", "key must be a string at line 1 column 2"},
        // kind
        {R"({"kind":"mysql"})", "unknown variant `mysql`, expected `sqlite` or `postgres` at line 1 column 15"},
        {R"({"kind":"Postgres"})", "unknown variant `Postgres`, expected `sqlite` or `postgres` at line 1 column 18"},
        {R"({"kind":5})", "expected value at line 1 column 9"},
        {R"({"kind":null})", "expected value at line 1 column 9"},
        {R"({"kind":true})", "expected value at line 1 column 9"},
        {R"({"kind":["postgres"]})", "expected value at line 1 column 9"},
        {R"({"kind":{}})", "expected value at line 1 column 10"},
        {R"({"kind":{"postgres":null,"x":null}})", "expected value at line 1 column 24"},
        {R"({"kind":{"postgres":1}})", "invalid type: integer `1`, expected unit at line 1 column 21"},
        {R"({"kind":{"mysql":null}})", "unknown variant `mysql`, expected `sqlite` or `postgres` at line 1 column 16"},
        {R"({"kind":"sqlite","kind":"sqlite"})", "duplicate field `kind` at line 1 column 23"},
        // ssl_mode
        {R"({"kind":"postgres","ssl_mode":"verify_full"})",
         "unknown variant `verify_full`, expected one of `disable`, `prefer`, `require`, `verify-full` at line 1 column 43"},
        {R"({"kind":"postgres","ssl_mode":null})", "expected value at line 1 column 31"},
        // Numbers.
        {R"({"kind":"postgres","port":"5432"})", "invalid type: string \"5432\", expected u16 at line 1 column 32"},
        {R"({"kind":"postgres","port":70000})", "invalid value: integer `70000`, expected u16 at line 1 column 31"},
        {R"({"kind":"postgres","port":65536})", "invalid value: integer `65536`, expected u16 at line 1 column 31"},
        {R"({"kind":"postgres","port":-1})", "invalid value: integer `-1`, expected u16 at line 1 column 28"},
        // A negative whole number stays an integer however long it is.
        {R"({"kind":"postgres","port":-18446744073709551616})",
         "invalid value: integer `-18446744073709551616`, expected u16 at line 1 column 47"},
        {R"({"kind":"postgres","port":5432.0})", "invalid type: floating point `5432.0`, expected u16 at line 1 column 32"},
        {R"({"kind":"postgres","port":5e3})", "invalid type: floating point `5000.0`, expected u16 at line 1 column 29"},
        {R"({"kind":"postgres","port":null})", "invalid type: null, expected u16 at line 1 column 30"},
        {R"({"kind":"postgres","port":1e400})", "number out of range at line 1 column 31"},
        {R"({"kind":"postgres","port":05})", "invalid number at line 1 column 28"},
        {R"({"kind":"postgres","connect_timeout":1.5})",
         "invalid type: floating point `1.5`, expected u64 at line 1 column 40"},
        {R"({"kind":"postgres","connect_timeout":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 39"},
        {R"({"kind":"postgres","connect_timeout":-9223372036854775809})",
         "invalid value: integer `-9223372036854775809`, expected u64 at line 1 column 57"},
        {R"({"kind":"postgres","connect_timeout":18446744073709551616})",
         "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 57"},
        {R"({"kind":"postgres","connect_timeout":"15"})", "invalid type: string \"15\", expected u64 at line 1 column 41"},
        // Texts and booleans.
        {R"({"kind":"postgres","host":null})", "invalid type: null, expected a string at line 1 column 30"},
        {R"({"kind":"sqlite","path":5})", "invalid type: integer `5`, expected a string at line 1 column 25"},
        {R"({"kind":"sqlite","path":[]})", "invalid type: sequence, expected a string at line 1 column 24"},
        {R"({"kind":"sqlite","path":{"a":1}})", "invalid type: map, expected a string at line 1 column 24"},
        {R"({"kind":"sqlite","path":"a\"b"})", "accepted"},
        {R"({"kind":"sqlite","path":"\u12G4"})", "invalid escape at line 1 column 30"},
        {R"({"kind":"sqlite","path":"\uDC00"})", "lone leading surrogate in hex escape at line 1 column 31"},
        {"{\"kind\":\"sqlite\",\"path\":\"a\nb\"}",
         "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {R"({"kind":"sqlite","readonly":"true"})", "invalid type: string \"true\", expected a boolean at line 1 column 34"},
        {R"({"kind":"sqlite","readonly":1})", "invalid type: integer `1`, expected a boolean at line 1 column 29"},
        {R"({"kind":"sqlite","readonly":tru})", "expected ident at line 1 column 32"},
        {R"({"kind":"postgres","password":5})", "invalid type: integer `5`, expected a string at line 1 column 31"},
        {R"({"kind":"postgres","password":nul})", "expected ident at line 1 column 34"},
        {R"({"kind":"postgres","startup_sql":false})",
         "invalid type: boolean `false`, expected a string at line 1 column 38"},
        // ssh
        {R"({"kind":"postgres","ssh":{"host":"h"}})", "missing field `user` at line 1 column 37"},
        {R"({"kind":"postgres","ssh":{"user":"u"}})", "missing field `host` at line 1 column 37"},
        {R"({"kind":"postgres","ssh":{}})", "missing field `host` at line 1 column 27"},
        {R"({"kind":"postgres","ssh":"h"})", "invalid type: string \"h\", expected struct SshConfig at line 1 column 28"},
        {R"({"kind":"postgres","ssh":true})",
         "invalid type: boolean `true`, expected struct SshConfig at line 1 column 29"},
        {R"({"kind":"postgres","ssh":[]})",
         "invalid length 0, expected struct SshConfig with 7 elements at line 1 column 27"},
        {R"({"kind":"postgres","ssh":["h"]})",
         "invalid length 2, expected struct SshConfig with 7 elements at line 1 column 30"},
        {R"({"kind":"postgres","ssh":["h",22]})",
         "invalid length 2, expected struct SshConfig with 7 elements at line 1 column 33"},
        {R"({"kind":"postgres","ssh":["h",22,"u",null,null,null,null,"x"]})",
         "trailing characters at line 1 column 58"},
        {R"({"kind":"postgres","ssh":["h",22,"u",]})", "trailing comma at line 1 column 38"},
        {R"({"kind":"postgres","ssh":{"host":"h","user":"u","port":70000}})",
         "invalid value: integer `70000`, expected u16 at line 1 column 60"},
        {R"({"kind":"postgres","ssh":{"host":"h","host":"h"}})", "duplicate field `host` at line 1 column 43"},
        // Array form.
        {R"(["postgres",])", "trailing comma at line 1 column 13"},
        {R"(["postgres" "x"])", "expected `,` or `]` at line 1 column 13"},
        {R"(["postgres","","x"])", "invalid type: string \"x\", expected a boolean at line 1 column 18"},
        {R"(["postgres","",false,"",5432,"",null,"","prefer",15,null,null,1])", "trailing characters at line 1 column 63"},
        {R"(["postgres","",false,"",5432,"",null,"","prefer",15,null,null,])", "trailing comma at line 1 column 63"},
        {R"(["postgres")", "EOF while parsing a list at line 1 column 11"},
        // Skipped values must still be well formed.
        {R"({"kind":"sqlite","x":nul})", "expected ident at line 1 column 25"},
        {R"({"kind":"sqlite","x":[1,]})", "expected value at line 1 column 25"},
        {R"({"kind":"sqlite","x":{"a":1,}})", "key must be a string at line 1 column 29"},
        {R"({"kind":"sqlite","x":"\q"})", "invalid escape at line 1 column 24"},
        {R"({"kind":"sqlite","x":[1 2]})", "expected `,` or `]` at line 1 column 25"},
        // Several lines: the line of the fault and the column within it.
        {"{\n  \"kind\": \"postgres\",\n  \"port\": 70000\n}",
         "invalid value: integer `70000`, expected u16 at line 3 column 15"},
        {"{\n  \"kind\": \"postgres\"\n  \"port\": 1\n}", "expected `,` or `}` at line 3 column 3"},
        {"{\"kind\":\"postgres\",\n\"ssh\":{\"host\":\"h\"}\n}", "missing field `user` at line 2 column 18"},
    };
    // Streaming the case text names the failing input when a message differs.
    for (const auto& c : cases)
        EXPECT_EQ(refusal(c.text), c.message) << c.text;
}

TEST(ConfigParse, DefaultsFillEveryFieldLeftOut)
{
    // An object, an array holding only the kind, and an object wrapped in JSON whitespace must all
    // give the same defaults.
    for (const char* text : {R"({"kind":"sqlite"})", R"(["sqlite"])", " \t\r\n{ \"kind\" : \"sqlite\" } \n"}) {
        const Config c = accepted(text);
        EXPECT_EQ(c.kind, DbKind::sqlite);
        EXPECT_EQ(c.path, "");
        EXPECT_FALSE(c.readonly);
        EXPECT_EQ(c.host, "");
        // The port defaults to 5432 even when the kind is sqlite.
        EXPECT_EQ(c.port, 5432);
        EXPECT_EQ(c.user, "");
        EXPECT_FALSE(c.password.has_value());
        EXPECT_EQ(c.database, "");
        EXPECT_EQ(c.ssl_mode, TlsMode::prefer);
        EXPECT_EQ(c.connect_timeout, 15u);
        EXPECT_FALSE(c.ssh.has_value());
        EXPECT_FALSE(c.startup_sql.has_value());
    }
}

TEST(ConfigParse, ReadsEveryField)
{
    // "password" is set to an empty string and "passphrase" to null. This lets the test tell a
    // present empty text apart from an absent one.
    const Config c = accepted(R"({
    "kind": "postgres", "path": "/tmp/a.db", "readonly": true, "host": "db.example", "port": 6543,
    "user": "ann", "password": "", "database": "shop", "ssl_mode": "verify-full", "connect_timeout": 0,
    "ssh": {"host": "jump", "port": 2222, "user": "bob", "password": "pw", "private_key": "KEY\nTEXT",
            "passphrase": null, "trusted_host_key": "SHA256:abc"},
    "startup_sql": "SET x = 1"})");
    EXPECT_EQ(c.kind, DbKind::postgres);
    EXPECT_EQ(c.path, "/tmp/a.db");
    EXPECT_TRUE(c.readonly);
    EXPECT_EQ(c.host, "db.example");
    EXPECT_EQ(c.port, 6543);
    EXPECT_EQ(c.user, "ann");
    ASSERT_TRUE(c.password.has_value());  // present and empty, not absent
    EXPECT_EQ(*c.password, "");
    EXPECT_EQ(c.database, "shop");
    EXPECT_EQ(c.ssl_mode, TlsMode::verify_full);
    EXPECT_EQ(c.connect_timeout, 0u);
    // The stored timeout stays 0 as written, but the seconds accessor reports 1.
    EXPECT_EQ(c.connect_timeout_seconds(), 1u);
    ASSERT_TRUE(c.ssh.has_value());
    EXPECT_EQ(c.ssh->host, "jump");
    EXPECT_EQ(c.ssh->port, 2222);
    EXPECT_EQ(c.ssh->user, "bob");
    EXPECT_EQ(c.ssh->password, "pw");
    EXPECT_EQ(c.ssh->private_key, "KEY\nTEXT");
    EXPECT_FALSE(c.ssh->passphrase.has_value());
    EXPECT_EQ(c.ssh->trusted_host_key, "SHA256:abc");
    EXPECT_EQ(c.startup_sql, "SET x = 1");
}

// Array positions follow the field order: kind, path, readonly, host, port, user, password,
// database, ssl_mode, connect_timeout, ssh, startup_sql. That makes twelve in all, and a
// thirteenth element is refused as trailing characters.
TEST(ConfigParse, ArrayFormFollowsDeclarationOrder)
{
    // A null port in the array form is refused like anywhere else; the SSH port above is null.
    EXPECT_EQ(refusal(R"(["postgres","p",true,"h",1,"u","pw","d","require",7,["jh",null,"ju"]])"),
              "invalid type: null, expected u16 at line 1 column 62");
    // All twelve positions are filled here, and the SSH entry is itself a positional array.
    const Config d = accepted(R"(["postgres","p",true,"h",1,"u","pw","d","require",7,["jh",22,"ju"],"SELECT 1"])");
    EXPECT_EQ(d.path, "p");
    EXPECT_TRUE(d.readonly);
    EXPECT_EQ(d.host, "h");
    EXPECT_EQ(d.port, 1);
    EXPECT_EQ(d.user, "u");
    EXPECT_EQ(d.password, "pw");
    EXPECT_EQ(d.database, "d");
    EXPECT_EQ(d.ssl_mode, TlsMode::require);
    EXPECT_EQ(d.connect_timeout, 7u);
    ASSERT_TRUE(d.ssh.has_value());
    EXPECT_EQ(d.ssh->host, "jh");
    EXPECT_EQ(d.ssh->user, "ju");
    // Only host, port and user are given for SSH. The four later SSH positions may be left out,
    // while arrays of one or two elements are refused in the table above.
    EXPECT_EQ(d.ssh->port, 22);
    EXPECT_EQ(d.startup_sql, "SELECT 1");
}

// An enum value may also be written as an object with exactly one key set to null. An extra key, a
// non-null value or an unknown name is refused, as the refusal table shows.
TEST(ConfigParse, EnumerationsAndTheirOneMemberForm)
{
    EXPECT_EQ(accepted(R"({"kind":{"postgres":null}})").kind, DbKind::postgres);
    EXPECT_EQ(accepted(R"({"kind":{ "sqlite" : null }})").kind, DbKind::sqlite);
    const std::pair<const char*, TlsMode> modes[] = {
        {"disable", TlsMode::disable}, {"prefer", TlsMode::prefer}, {"require", TlsMode::require}, {"verify-full", TlsMode::verify_full}};
    for (auto [text, mode] : modes) {
        // Each name is written as a plain string, and the next line writes it as a one-key object.
        EXPECT_EQ(accepted(std::string(R"({"kind":"postgres","ssl_mode":")") + text + "\"}").ssl_mode, mode);
        EXPECT_EQ(accepted(std::string(R"({"kind":"postgres","ssl_mode":{")") + text + "\":null}}").ssl_mode, mode);
    }
}

TEST(ConfigParse, KeysAreComparedAfterDecodingAndExactly)
{
    // The escape decodes to "i", so the key matches "kind" only after decoding.
    EXPECT_EQ(accepted(R"({"k\u0069nd":"postgres"})").kind, DbKind::postgres);
    // Unknown keys, repeated or not and of any shape or depth, are skipped.
    const std::string deep = std::string(500, '[') + std::string(500, ']');
    // "Kind" and "PATH" differ from real keys only in case, so both are skipped as unknown. If
    // "PATH" were matched, its integer value would be refused. The 500-deep nested array and the
    // repeated "extra" key are also skipped without error.
    const Config c = accepted(R"({"kind":"sqlite","Kind":"x","extra":[1,{"a":null}],"extra":true,"deep":)" + deep + R"(,"PATH":5,"path":"x.db"})");
    EXPECT_EQ(c.path, "x.db");
    EXPECT_EQ(c.kind, DbKind::sqlite);
}

// The largest u64 is accepted, while one more (18446744073709551616) is refused in the table as a
// floating point value.
TEST(ConfigParse, ConnectTimeoutReadsTheWholeU64Range)
{
    const Config c = accepted(R"({"kind":"postgres","connect_timeout":18446744073709551615})");
    EXPECT_EQ(c.connect_timeout, UINT64_MAX);
    // The accessor caps the timeout at 2^31 seconds, yet passes an ordinary 30 through unchanged.
    EXPECT_EQ(c.connect_timeout_seconds(), uint64_t{1} << 31);
    EXPECT_EQ(accepted(R"({"kind":"postgres","connect_timeout":30})").connect_timeout_seconds(), 30u);
    // Both ends of the u16 range parse. Beyond them, 65536 and -1 are refused.
    EXPECT_EQ(accepted(R"({"kind":"postgres","port":0})").port, 0);
    EXPECT_EQ(accepted(R"({"kind":"postgres","port":65535})").port, 65535);
}

// Only password, ssh and startup_sql accept null as absent. A null kind, port, host or ssl_mode is
// refused in the tables above.
TEST(ConfigParse, NullMeansAbsentWhereAllowed)
{
    const Config none = accepted(R"({"kind":"postgres","password":null,"ssh":null,"startup_sql":null})");
    EXPECT_FALSE(none.password.has_value());
    EXPECT_FALSE(none.ssh.has_value());
    EXPECT_FALSE(none.startup_sql.has_value());
    // An SSH object needs only host and user. Without either one, parsing is refused with a
    // missing-field message.
    const Config c = accepted(R"({"kind":"postgres","ssh":{"host":"h","user":"u"}})");
    ASSERT_TRUE(c.ssh.has_value());
    EXPECT_EQ(c.ssh->host, "h");
    // The SSH port defaults to 22 when left out.
    EXPECT_EQ(c.ssh->port, 22);
    EXPECT_EQ(c.ssh->user, "u");
    // The four optional SSH texts stay absent when not given.
    EXPECT_FALSE(c.ssh->password || c.ssh->private_key || c.ssh->passphrase || c.ssh->trusted_host_key);
    // An empty host is no concern of the reader.
    EXPECT_EQ(accepted(R"({"kind":"postgres","ssh":["",22,""]})").ssh->host, "");
}

}  // namespace
