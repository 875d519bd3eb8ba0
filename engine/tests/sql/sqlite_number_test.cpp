// The number SQLite makes of a text, read exactly: what SQLite takes as a number, and nothing
// else; integers where SQLite keeps them, else the double nearest to the decimal value.
#include "sql/sqlite_number.h"

#include "sql/bound_value_print.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>

namespace ovrin::sql {
namespace {

TEST(SqliteNumber, TextsSqliteReadsAsNumbers)
{
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* text;
        BoundValue value;
    } numbers[] = {
        {"5", BoundValue::of_integer(5)},
        {"-0", BoundValue::of_integer(0)},
        {"007", BoundValue::of_integer(7)},
        {" +42\t\n", BoundValue::of_integer(42)},
        {"999999999999999999", BoundValue::of_integer(999999999999999999)},
        {"0000000000000000001", BoundValue::of_integer(1)},
        {"9223372036854775807", BoundValue::of_integer(INT64_MAX)},
        {"-9223372036854775808", BoundValue::of_integer(INT64_MIN)},
        {"9223372036854775808", BoundValue::of_real(9223372036854775808.0)},
        {"1.0", BoundValue::of_real(1.0)},
        {"1e3", BoundValue::of_real(1000.0)},
        {"5.", BoundValue::of_real(5.0)},
        {".5", BoundValue::of_real(0.5)},
        {"-.5E+1", BoundValue::of_real(-5.0)},
        {"-0.0", BoundValue::of_real(-0.0)},
        // SQLite 3.40 reads each of these as its neighbour.
        {"0.002684131858351092", BoundValue::of_real(0.002684131858351092)},
        {"2.529690101282625e-301", BoundValue::of_real(2.529690101282625e-301)},
        {"2.512065732999664e298", BoundValue::of_real(2.512065732999664e298)},
        {"1.938112199934651e-308", BoundValue::of_real(1.938112199934651e-308)},
        {"4.9e-324", BoundValue::of_real(4.9e-324)},
        // Beyond the doubles: infinite, or zero with its sign.
        {"1e400", BoundValue::of_real(inf)},
        {"-12e99999999999999999999", BoundValue::of_real(-inf)},
        {"1e-400", BoundValue::of_real(0.0)},
        {"-0.001e-99999999999", BoundValue::of_real(-0.0)},
        {"2e-324", BoundValue::of_real(0.0)},
    };
    for (const auto& n : numbers) {
        const std::optional<BoundValue> read = sqlite_number(n.text);
        ASSERT_TRUE(read) << n.text;
        EXPECT_EQ(*read, n.value) << n.text;
    }
    EXPECT_NE(BoundValue::of_real(-0.0), BoundValue::of_real(0.0));
    EXPECT_NE(BoundValue::of_real(0.002684131858351092), BoundValue::of_real(0.0026841318583510918));

    for (const char* text : {"", " ", ".", "-", "+", "e5", ".e5", "1e", "1e+", "1.5.2", "0x10", "1,5", "inf", "nan", "1 2", "--1", "abc",
                             "1_000"}) {
        EXPECT_EQ(sqlite_number(text), std::nullopt) << text;
    }
    EXPECT_EQ(sqlite_number(std::string_view("5\0", 2)), std::nullopt);
}

}  // namespace
}  // namespace ovrin::sql
