// Texts of values and statements: REAL and BLOB cells, numeric column types, number-like
// cells, and the word that classifies a statement.
#include "sqlite/column_type.h"
#include "sqlite/leading_word.h"
#include "sqlite/value_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace ovrin::sqlite;

// Whole numbers below 1e16 print in full with ".0", and from 1e16 on in exponent form with no plus
// sign or zero padding. Fractions down to 1e-5 print as decimals, while 1e-7 and smaller use
// exponent form. Digits are the shortest that give the same double back (0.1), and infinities
// print as inf.
TEST(SqliteRealText, FollowsTheThreeForms)
{
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {2.0, "2.0"},
        {3.0, "3.0"},
        {-0.0, "-0.0"},
        {0.0, "0.0"},
        {1e15, "1000000000000000.0"},
        {9999999999999998.0, "9999999999999998.0"},
        {1e16, "1e16"},
        {1e20, "1e20"},
        {-2.5e20, "-2.5e20"},
        {1.7976931348623157e308, "1.7976931348623157e308"},
        {0.1, "0.1"},
        {123.456, "123.456"},
        {-0.5, "-0.5"},
        {1e-5, "0.00001"},
        {1e-7, "1e-7"},
        {0.00000015, "1.5e-7"},
        {5e-324, "5e-324"},
        {1234567.125, "1234567.125"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(real_text(c.value), c.text) << c.text;
}

// Appends "0x" and two uppercase hex digits per byte to whatever out already holds.
TEST(SqliteBlobText, HexUpToFourKibibytesThenEllipsis)
{
    std::string out;
    append_blob_text(out, "");
    EXPECT_EQ(out, "0x");

    out.clear();
    append_blob_text(out, std::string("\x00\xff\x1a", 3));
    EXPECT_EQ(out, "0x00FF1A");

    out.clear();
    append_blob_text(out, std::string(4096, '\xab'));
    // 4096 bytes still fit: 2 + 8192 characters with no ellipsis.
    EXPECT_EQ(out.size(), 2u + 8192u);
    EXPECT_EQ(out.substr(out.size() - 2), "AB");

    out = "keep";
    append_blob_text(out, std::string(5000, '\x01'));
    // 5000 bytes exceed the cap: "keep" (4) + "0x" (2) + 8192 digits for the first 4096 bytes +
    // the 3-byte ellipsis.
    EXPECT_EQ(out.size(), 4u + 2u + 8192u + 3u);
    EXPECT_EQ(out.substr(0, 8), "keep0x01");
    EXPECT_EQ(out.substr(out.size() - 3), "\xE2\x80\xA6");
}

TEST(SqliteNumericType, DecidesByAffinityWordsInOrder)
{
    // The cases follow SQLite's affinity rules in order. INT in the name wins even over CHAR
    // (CHARINT), and POINT counts too. CHAR, CLOB or TEXT outrank DOUBLE, so DOUBLE TEXT is not
    // numeric. Of the names that fall to the numeric catch-all, only NUMERIC and DEC forms count,
    // while BOOLEAN, DATETIME and Money do not.
    const struct {
        const char* type;
        bool numeric;
    } cases[] = {
        {"INTEGER", true},
        {"bigint", true},
        {"NUMERIC", true},
        {"DECIMAL(10,2)", true},
        {"DOUBLE PRECISION", true},
        {"real", true},
        {"FLOAT", true},
        {"POINT", true},
        {"VARCHAR(20)", false},
        {"BOOLEAN", false},
        {"DATETIME", false},
        {"JSON", false},
        {"", false},
        {"TEXT", false},
        {"CHARINT", true},
        {"BLOB", false},
        {"clob", false},
        {"DOUBLE TEXT", false},
        {"dec", true},
        {"Money", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_numeric_type(c.type), c.numeric) << c.type;
}

// Only a column without affinity keeps the integer 1 beside the real 1.0.
TEST(SqliteColumnType, KeepsStorageClassWithoutAffinityOnly)
{
    // The empty type and BLOB, with or without a size, keep the storage class. ANY keeps it only
    // as the whole name, in either case, so ANYTHING does not. BLOBINT does not either, because
    // INT decides first.
    const struct {
        const char* type;
        bool keeps;
    } cases[] = {
        {"", true},
        {"BLOB", true},
        {"blob(16)", true},
        {"ANY", true},
        {"any", true},
        {"INTEGER", false},
        {"INT", false},
        {"REAL", false},
        {"NUMERIC", false},
        {"TEXT", false},
        {"BLOBINT", false},
        {"ANYTHING", false},
        {"DATETIME", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(keeps_storage_class(c.type), c.keeps) << c.type;
}

TEST(SqliteReadsAsNumber, AcceptsDecimalFloatTextOnly)
{
    // A number needs an optional single sign, digits with at least one beside any point, and an
    // exponent with digits after e. inf, infinity and nan are also accepted in any case. Spaces at
    // either end, hex, underscores and cut-off words all fail.
    const struct {
        const char* text;
        bool number;
    } cases[] = {
        {"0", true},
        {"-12", true},
        {"+3.5", true},
        {"1.", true},
        {".5", true},
        {"1e10", true},
        {"2.5E-3", true},
        {"7e+2", true},
        {"inf", true},
        {"-Infinity", true},
        {"NaN", true},
        {"", false},
        {".", false},
        {"-", false},
        {"1e", false},
        {"e5", false},
        {" 1", false},
        {"1 ", false},
        {"1.2.3", false},
        {"0x10", false},
        {"12abc", false},
        {"infinit", false},
        {"\xff", false},
        {"1_000", false},
        {"++1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(reads_as_number(c.text), c.number) << c.text;
}

TEST(SqliteLeadingWord, PassesOverWhiteSpaceAndComments)
{
    const struct {
        const char* statement;
        const char* word;
    } cases[] = {
        {"select 1", "SELECT"},
        {"  \n\tUpdate t set a = 1", "UPDATE"},
        {"-- a note\nDELETE FROM t", "DELETE"},
        {"/* one */ /* two */\n-- three\n  insert into t values (1)", "INSERT"},
        {"\xE3\x80\x80\xC2\xA0replace into t values (1)", "REPLACE"},
        {"(SELECT 1)", "SELECT"},
        {"WITH x AS (SELECT 1) SELECT * FROM x", "WITH"},
        {"-- only a comment", ""},
        {"/* never closed SELECT", ""},
        {"/*/ SELECT */ pragma x", "PRAGMA"},
        {"123", ""},
        {"", ""},
        {"CREATE_TABLE", "CREATE"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(leading_word(c.statement), c.word) << c.statement;
}
