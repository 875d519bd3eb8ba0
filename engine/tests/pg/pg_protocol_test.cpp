// The protocol client's pure parts: framing, message readers, the password exchanges,
// statement keywords and how failures become error records.
#include "pg/auth.h"
#include "pg/from_postgres.h"
#include "pg/protocol.h"
#include "pg/script_run.h"
#include "pg_wire.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <tuple>

using namespace ovrin;
using namespace ovrin::pg;

namespace {

using namespace pg_wire;

// Builds a whole 'T' message from column names alone: a two-byte count, then per name its text and
// terminator, six zero bytes for table oid and attribute number, type oid 23, and eight zero bytes
// for size, modifier and format. More than 65535 names would wrap the count.
std::string row_description(const std::vector<std::string>& names)
{
    std::string body = be16(static_cast<uint16_t>(names.size()));
    for (const auto& n : names)
        body += n + '\0' + std::string(6, '\0') + be32(23) + std::string(8, '\0');
    return message('T', body);
}

}  // namespace

TEST(PgFraming, WholeMessagesOnlyAndLengthsChecked)
{
    // Two frames back to back in one buffer; each call advances pos past the frame it returns.
    const std::string two = message('Z', "I") + message('C', std::string("SELECT 1") + '\0');
    size_t pos = 0;
    wire::Frame f;
    ASSERT_EQ(wire::next_frame(two, pos, f), wire::Scan::frame);
    EXPECT_EQ(f.type, 'Z');
    EXPECT_EQ(f.body, "I");
    ASSERT_EQ(wire::next_frame(two, pos, f), wire::Scan::frame);
    EXPECT_EQ(f.type, 'C');
    // With pos at the end of the buffer, the empty remainder asks for more rather than being an
    // error.
    EXPECT_EQ(wire::next_frame(two, pos, f), wire::Scan::need_more);

    // Every prefix of a message asks for more; none reads past the end.
    const std::string one = message('C', "INSERT 0 5");
    // Runs every strict prefix, including the empty one. Leaving p at 0 lets a caller append bytes
    // and retry from the same position.
    for (size_t n = 0; n < one.size(); ++n) {
        size_t p = 0;
        EXPECT_EQ(wire::next_frame(std::string_view(one).substr(0, n), p, f), wire::Scan::need_more) << n;
        EXPECT_EQ(p, 0u);
    }
    // Lengths 0 and 3 are below the length field's own size, and the other two exceed the limit.
    // The four "xxxx" bytes show the length is refused before the scanner waits for a body.
    for (uint32_t bad : {0u, 3u, wire::max_message_length + 1, 0xffffffffu}) {
        size_t p = 0;
        EXPECT_EQ(wire::next_frame("D" + be32(bad) + "xxxx", p, f), wire::Scan::bad_length) << bad;
    }
}

TEST(PgMessages, ErrorFieldsAndMalformedBodies)
{
    // Carries both S and V severities, plus D, H, P and an unread q field. The expected severity
    // "ERROR" comes from the V field, not from S.
    const std::string body = std::string("SFEJL") + '\0' + "VERROR" + '\0' + "C42P01" + '\0' + "Mno such table" + '\0' + "P15" + '\0' + "Dsome detail" + '\0' + "Hsome hint" + '\0' + "qSELECT 1" + '\0' + '\0';
    auto e = wire::parse_error(body);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->severity, "ERROR");
    EXPECT_EQ(e->sqlstate, "42P01");
    EXPECT_EQ(e->message, "no such table");
    EXPECT_EQ(e->detail, "some detail");
    EXPECT_EQ(e->hint, "some hint");
    EXPECT_EQ(e->position, "15");

    // Refused bodies: empty, a field with no terminator, no final terminator, and bytes after the
    // final terminator.
    for (std::string bad : {std::string(""), std::string("Mno terminator"), std::string("Mmsg\0", 5),
                            std::string("Mmsg\0\0trailing", 14)})
        EXPECT_FALSE(wire::parse_error(bad)) << bad;

    // The count says two, but only one complete field follows (name, terminator and 18 bytes), so
    // the reader must not run past the end.
    EXPECT_FALSE(wire::parse_row_description(be16(2) + "a" + '\0' + std::string(18, '\0')));  // one of two
    // A huge count with no field bytes is refused.
    EXPECT_FALSE(wire::parse_row_description(be16(0xffff)));
    // substr(5) drops the type byte and the four-byte length, leaving only the body that the
    // reader takes.
    auto fields = wire::parse_row_description(row_description({"a", "b"}).substr(5));
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->size(), 2u);
    EXPECT_EQ((*fields)[1].name, "b");
    EXPECT_EQ((*fields)[1].type_oid, 23u);
    // Where a column comes from: its table's oid and attribute number, and its type's modifier.
    const std::string sourced = be16(1) + "c" + '\0' + be32(16384) + be16(0xfffa) + be32(1043) + be16(0xffff) + be32(14) + be16(0);
    fields = wire::parse_row_description(sourced);
    ASSERT_TRUE(fields);
    EXPECT_EQ((*fields)[0].table_oid, 16384u);
    EXPECT_EQ((*fields)[0].column, -6);
    EXPECT_EQ((*fields)[0].type_oid, 1043u);
    EXPECT_EQ((*fields)[0].type_modifier, 14);
}

// A short error taken a piece at a time, of any size, reads as it did whole; what differs
// for a long field is its cut (pg_fake_server_test).
TEST(PgMessages, AnErrorTakenInPiecesReadsAsWhole)
{
    using Fields = std::tuple<std::string, std::string, std::string, std::optional<std::string>, std::optional<std::string>,
                              std::optional<std::string>>;
    // Flattens a parse into a comparable tuple, so equality covers both a refused body (nullopt)
    // and every field of an accepted one.
    auto read = [](std::string_view body) -> std::optional<Fields> {
        auto e = wire::parse_error(body);
        if (!e)
            return std::nullopt;
        return Fields{e->severity, e->sqlstate, e->message, e->detail, e->hint, e->position};
    };
    const std::string z(1, '\0');
    // Besides the full body, these include repeated M fields, an empty D field, a notice, a lone
    // terminator and the malformed cases. Each is checked only against its own whole parse.
    const std::string bodies[] = {
        "SFEJL" + z + "VERROR" + z + "C42P01" + z + "Mno such table" + z + "P15" + z + "Dsome detail" + z + "Hsome hint" + z + "qSELECT 1" + z + z,
        "VERROR" + z + "SFEJL" + z + "Mfirst" + z + "Msecond" + z + "Dd" + z + "D" + z + z,
        "SNOTICE" + z + "Wwhere" + z + z,
        z,
        "",
        "Mno terminator",
        "Mmsg" + z,
        "Mmsg" + z + z + "trailing",
    };
    for (const auto& body : bodies) {
        SCOPED_TRACE(body);
        // Every piece size from 1 to the whole body. The max keeps the empty body to one pass, in
        // which nothing is fed.
        for (size_t piece = 1; piece <= std::max<size_t>(body.size(), 1); ++piece) {
            // A fresh accumulator per piece size, so no bytes carry over between sizes.
            wire::BoundedErrorBody bounded;
            for (size_t at = 0; at < body.size(); at += piece)
                bounded.feed(std::string_view(body).substr(at, piece));
            // Compares parses, not bytes, so a malformed body must also be refused after piecewise
            // feeding.
            EXPECT_EQ(read(bounded.body()), read(body)) << "in pieces of " << piece;
        }
    }
}

TEST(PgMessages, DataRowMustMatchItsDescription)
{
    // Skips the five-byte header and collects cells, keeping NULL (nullopt) apart from an empty
    // string.
    auto cells_of = [](const std::string& msg, size_t columns) {
        std::vector<std::optional<std::string>> out;
        bool ok = wire::for_each_cell(std::string_view(msg).substr(5), columns, [&](std::optional<std::string_view> c) {
            out.push_back(c ? std::optional<std::string>(std::string(*c)) : std::nullopt);
        });
        return std::make_pair(ok, out);
    };
    auto [ok, cells] = cells_of(data_row({"1", std::nullopt, ""}), 3);
    EXPECT_TRUE(ok);
    EXPECT_EQ(cells, (std::vector<std::optional<std::string>>{"1", std::nullopt, ""}));
    // Two cells against three expected columns, then three cells against two: both are refused.
    EXPECT_FALSE(cells_of(data_row({"1", "2"}), 3).first);
    EXPECT_FALSE(cells_of(data_row({"1", "2", "3"}), 2).first);
    // A cell length beyond the message, or a negative one other than -1.
    EXPECT_FALSE(cells_of(message('D', be16(1) + be32(100) + "abc"), 1).first);
    // 0xfffffffe is -2 when read as signed, a negative length other than the NULL marker.
    EXPECT_FALSE(cells_of(message('D', be16(1) + be32(0xfffffffe)), 1).first);
    EXPECT_FALSE(cells_of(message('D', be16(1) + be32(1) + "ab"), 1).first);  // trailing byte
}

TEST(PgMessages, CompletionCountIsTheTagsLastWord)
{
    // The tag's trailing terminator is part of the input. A last word that is not all digits
    // ("TABLE", "1x") counts 0, as does an empty tag with or without its terminator.
    const std::pair<std::string, uint64_t> cases[] = {
        {std::string("INSERT 0 5") + '\0', 5},
        {std::string("SELECT 12") + '\0', 12},
        {std::string("CREATE TABLE") + '\0', 0},
        {std::string("BEGIN") + '\0', 0},
        {std::string("COPY 3") + '\0', 3},
        {std::string("") + '\0', 0},
        {std::string("UPDATE 1x") + '\0', 0},
        {"", 0},
    };
    for (const auto& [tag, n] : cases)
        EXPECT_EQ(wire::completion_count(tag), n) << tag;
}

TEST(PgScriptRun, CompletionTableAndRowCap)
{
    // SELECT of three rows capped at 2, then an INSERT, then a CREATE.
    ScriptRun run({"SELECT", "INSERT", "CREATE"}, 2, 10);
    // One result set of three rows, then four completions, the last with keyword X, which is not
    // in the run's list.
    std::string bytes = row_description({"a"}) + data_row({"1"}) + data_row({std::nullopt}) + data_row({"3"}) + message('C', std::string("SELECT 3") + '\0') + message('C', std::string("INSERT 0 4") + '\0') + message('C', std::string("CREATE TABLE") + '\0') + message('C', std::string("X 9") + '\0') + message('Z', "I");
    size_t pos = 0;
    wire::Frame f;
    // Feeds whole frames until the scanner needs more, which happens after the 'Z'.
    while (wire::next_frame(bytes, pos, f) == wire::Scan::frame)
        ASSERT_TRUE(run.feed(f)) << run.protocol_error();
    EXPECT_TRUE(run.status().ok());
    auto result = run.finish();
    // Only two rows are stored under the cap of 2, and truncated records that the third was
    // dropped.
    EXPECT_EQ(result->rows, 2u);
    EXPECT_TRUE(result->truncated);
    EXPECT_EQ(result->cell(0, 0), "1");
    EXPECT_EQ(result->cell(1, 0), std::nullopt);
    // "SELECT 2" reports rows stored, not the server's 3. "INSERT 4" drops the middle word. The
    // unlisted X keyword becomes an empty keyword, " OK". Only the INSERT adds to affected.
    EXPECT_EQ(result->messages, (std::vector<std::string>{"SELECT 2", "INSERT 4", "CREATE OK", " OK"}));
    EXPECT_EQ(result->affected, 4u);

    // COPY without rows counts; a row-tag keyword with rows names the rows stored and leaves
    // affected alone; an empty query completes with no keyword.
    ScriptRun more({"COPY", "MERGE"}, 10, 10);
    // COPY arrives with no row description before it. MERGE follows stored rows. The 'I'
    // empty-query message still produces a completion line.
    bytes = message('C', std::string("COPY 7") + '\0') + row_description({"id"}) + data_row({"5"}) + message('C', std::string("MERGE 1") + '\0') + message('I', "") + message('Z', "I");
    pos = 0;
    while (wire::next_frame(bytes, pos, f) == wire::Scan::frame)
        ASSERT_TRUE(more.feed(f)) << more.protocol_error();
    result = more.finish();
    EXPECT_EQ(result->messages, (std::vector<std::string>{"COPY 7", "MERGE 1", " OK"}));
    // Only COPY's 7 counts, since MERGE followed rows.
    EXPECT_EQ(result->affected, 7u);
    EXPECT_EQ(result->rows, 1u);
    EXPECT_FALSE(result->truncated);

    ScriptRun broken({"SELECT"}, 10, 10);
    pos = 0;
    // The description has two columns but the row carries one cell.
    bytes = row_description({"a", "b"}) + data_row({"1"});
    ASSERT_EQ(wire::next_frame(bytes, pos, f), wire::Scan::frame);
    EXPECT_TRUE(broken.feed(f));
    ASSERT_EQ(wire::next_frame(bytes, pos, f), wire::Scan::frame);
    // The first frame is accepted, and the mismatched row is refused with a message kept for
    // protocol_error.
    EXPECT_FALSE(broken.feed(f));
    EXPECT_EQ(broken.protocol_error(), "data row does not match its row description");
}

TEST(PgAuth, ScramFollowsRfc7677AndChecksTheServer)
{
    auth::Scram scram("pencil", "rOprNGfwEbeRWgbNEkqO", "user");
    // No channel binding is offered, and the user name and client nonce are sent as given.
    EXPECT_EQ(scram.client_first(), "n,,n=user,r=rOprNGfwEbeRWgbNEkqO");
    // The server's nonce extends the client's, and comes with a base64 salt and 4096 iterations.
    auto final_message = scram.client_final(
        "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096");
    ASSERT_TRUE(final_message) << final_message.error().text;
    EXPECT_EQ(*final_message,
              "c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,p=dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=");
    // Only the exact server signature verifies; changing one character, or an e= error reply,
    // fails.
    EXPECT_TRUE(scram.verify_server_final("v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4="));
    EXPECT_FALSE(scram.verify_server_final("v=7rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4="));
    EXPECT_FALSE(scram.verify_server_final("e=invalid-proof"));

    // A server nonce that does not extend ours, or a malformed first message, is refused.
    for (const char* bad : {"r=someoneelse,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096",
                            "r=rOprNGfwEbeRWgbNEkqO,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096",
                            "r=rOprNGfwEbeRWgbNEkqOx,s=***,i=4096", "r=rOprNGfwEbeRWgbNEkqOx,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=0",
                            "m=ext,r=rOprNGfwEbeRWgbNEkqOx,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=1", ""}) {
        auth::Scram s("pencil", "rOprNGfwEbeRWgbNEkqO", "user");
        EXPECT_FALSE(s.client_final(bad)) << bad;
        EXPECT_FALSE(s.verify_server_final("v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=")) << bad;
    }

    // The server cannot make the client derive keys for minutes.
    auth::Scram greedy("pencil", "rOprNGfwEbeRWgbNEkqO", "user");
    // Counts above 1000000 are refused before any key derivation, and the error names both
    // numbers.
    const auto refused = greedy.client_final("r=rOprNGfwEbeRWgbNEkqOx,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=608760873");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "SCRAM: the server asks for 608760873 iterations, more than the 1000000 this client accepts");
}

TEST(PgAuth, Md5AndBase64)
{
    // A fixed input gives "md5" followed by 32 hex digits, with a four-byte salt.
    EXPECT_EQ(auth::md5_password("postgres", "secret", "\x01\x02\x03\x04"), "mdf4ee89600f1b4481af5f3c438b26f1265");
    // Lengths 0 to 4 cover every padding case, and the last string holds NUL and high bytes.
    for (std::string s : {std::string(), std::string("a"), std::string("ab"), std::string("abc"), std::string("abcd"), std::string("\0\xff\x10", 3)})
        EXPECT_EQ(auth::unbase64(auth::base64(s)), s);
    // Input whose length is not a multiple of four is refused.
    EXPECT_FALSE(auth::unbase64("abc"));
    // Refused: a bad character, all padding, three pad characters, padding first, and padding
    // before data.
    for (const char* bad : {"ab!=", "====", "a===", "=abc", "ab=c"})
        EXPECT_FALSE(auth::unbase64(bad)) << bad;
}

TEST(PgVerb, FirstWordAfterWhiteSpaceAndComments)
{
    const std::pair<const char*, const char*> cases[] = {
        {"  -- note\nselect 1", "SELECT"},
        {"/* c */ with x as (select 1) select * from x", "WITH"},
        {"(select 1)", "SELECT"},
        {"/* a /* b */ update t set a = 1", "UPDATE"},
        {"insert2 into t", "INSERT"},
        {"-- only a comment", ""},
        {"123", ""},
        {"", ""},
        {"/* never closed select 1", ""},
        {"\xc2\xa0\xe3\x80\x80 delete from t", "DELETE"},  // no-break and ideographic spaces
        {"--\n--\n  /**/ Merge into t", "MERGE"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(verb(text), expected) << text;
}

TEST(PgErrors, FromPostgresTable)
{
    // These mappings give the same result whether or not the user asked for a cancel.
    for (const bool asked : {true, false}) {
        wire::ServerError full{"ERROR", "42601", "syntax error at or near \"x\"", "the detail", "the hint", "8"};
        auto e = error::from_postgres(ClientError{ClientError::Kind::server, full, {}, {}}, asked);
        EXPECT_EQ(e.code, "QUERY");
        // Detail goes on its own line, the hint gets a "Hint: " prefix, and the position is spoken
        // as a character number.
        EXPECT_EQ(e.message, "syntax error at or near \"x\"\nthe detail\nHint: the hint\n(at character 8)");

        // A missing detail or position leaves out its line entirely.
        wire::ServerError hint_only{"ERROR", "42883", "no function", std::nullopt, "add casts", std::nullopt};
        EXPECT_EQ(error::from_postgres(ClientError{ClientError::Kind::server, hint_only, {}, {}}, asked).message,
                  "no function\nHint: add casts");
        EXPECT_EQ(error::from_postgres(ClientError::closed(), asked),
                  CoreError::make("CLOSED", "The connection to the server was closed"));
        // Extra context strings are appended after the text, each joined with ": ".
        EXPECT_EQ(error::from_postgres(ClientError::other("error performing TLS handshake", {"a", "b"}), asked),
                  CoreError::make("CONNECT", "error performing TLS handshake: a: b"));
        EXPECT_FALSE(error::from_postgres(ClientError::closed(), asked).fingerprint);
    }

    // A statement the server cancelled is "Query cancelled" when the user asked for it; when
    // nobody did (statement_timeout), the server's own words.
    wire::ServerError cancelled{"ERROR", "57014", "canceling statement due to user request", {}, {}, {}};
    EXPECT_EQ(error::from_postgres(ClientError{ClientError::Kind::server, cancelled, {}, {}}, true),
              CoreError::make("CANCELLED", "Query cancelled"));
    wire::ServerError timed_out{"ERROR", "57014", "canceling statement due to statement timeout", {}, {}, {}};
    EXPECT_EQ(error::from_postgres(ClientError{ClientError::Kind::server, timed_out, {}, {}}, false),
              CoreError::make("QUERY", "canceling statement due to statement timeout"));
}

TEST(PgTypes, NumericNames)
{
    // Only these exact lower-case names count as numeric; upper case, arrays, ranges and the empty
    // string do not.
    for (const char* t : {"int2", "int4", "int8", "float4", "float8", "numeric", "money", "oid"})
        EXPECT_TRUE(is_numeric_type(t));
    for (const char* t : {"", "INT4", "text", "bool", "_int4", "int4range"})
        EXPECT_FALSE(is_numeric_type(t));
}
