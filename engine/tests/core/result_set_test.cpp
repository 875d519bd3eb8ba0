/*
 * Tests ResultSet's cell store. Cells are pushed row by row into one text buffer, with an end
 * offset per cell and a bitmap of NULL cells kept in 64-bit words. cell(row, column) looks a cell
 * up within the row and column counts. The tests also cover meta_json, shrink_to_fit and the
 * CellEnds and TextArray containers underneath. The tests raise rows themselves after pushing each
 * row's cells, since lookups are bounded by it.
 */
#include "result/result_set.h"

#include <gtest/gtest.h>

using ovrin::result::ColumnMeta;
using ovrin::result::ResultSet;

namespace {

// Builds a result with n non-numeric text columns named c0, c1 and so on.
ResultSet with_columns(size_t n)
{
    ResultSet r;
    for (size_t i = 0; i < n; ++i)
        r.columns.push_back(ColumnMeta{"c" + std::to_string(i), "text", false});
    return r;
}

}  // namespace

// A NULL adds no text and repeats the previous end, so the ends read 3, 3, 3. An empty text cell
// also has length zero but is present with a non-null data pointer, so only the bitmap tells the
// two apart.
TEST(ResultSet, EmptyTextAndNullAreDistinguished)
{
    ResultSet r = with_columns(3);
    r.push_text("abc");
    r.push_text("");
    r.push_null();
    r.rows = 1;
    ASSERT_TRUE(r.cell(0, 0));
    EXPECT_EQ(*r.cell(0, 0), "abc");
    auto empty = r.cell(0, 1);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->size(), 0u);
    EXPECT_NE(empty->data(), nullptr);
    EXPECT_FALSE(r.cell(0, 2));
    EXPECT_EQ((std::vector<uint64_t>{r.ends[0], r.ends[1], r.ends[2]}), (std::vector<uint64_t>{3, 3, 3}));
    EXPECT_EQ(r.text.view(), "abc");
}

// A row at or past rows, a column at or past the column count, the largest indices and a result
// with no columns all give no cell.
TEST(ResultSet, OutsideTheResultGivesNone)
{
    ResultSet r = with_columns(2);
    r.push_text("a");
    r.push_text("b");
    r.rows = 1;
    EXPECT_FALSE(r.cell(1, 0));
    EXPECT_FALSE(r.cell(0, 2));
    EXPECT_FALSE(r.cell(UINT64_MAX, UINT64_MAX));
    ResultSet none;  // a statement without columns
    none.rows = 0;
    EXPECT_FALSE(none.cell(0, 0));
}

// Cell i uses bit i%64 of word i/64. No word exists until the first NULL, and a NULL at index 64
// creates words 0 and 1 together.
TEST(ResultSet, NullWordsGrowOnlyWhenNeeded)
{
    struct Case {
        std::vector<int> null_cells;  // indices (of 70 cells) that are NULL
        size_t words;
    };
    const Case cases[] = {
        {{}, 0},    // no NULL: no words at all
        {{63}, 1},  // bit 63 of word 0
        {{64}, 2},  // the 65th cell creates two words at once
        {{0, 64}, 2},
        {{69}, 2},
    };
    for (const auto& c : cases) {
        ResultSet r = with_columns(1);
        for (int i = 0; i < 70; ++i) {
            bool is_null = std::find(c.null_cells.begin(), c.null_cells.end(), i) != c.null_cells.end();
            if (is_null)
                r.push_null();
            else
                r.push_text("x");
            ++r.rows;
        }
        EXPECT_EQ(r.nulls.size(), c.words);
        for (int i = 0; i < 70; ++i) {
            bool is_null = std::find(c.null_cells.begin(), c.null_cells.end(), i) != c.null_cells.end();
            EXPECT_EQ(!r.cell(i, 0).has_value(), is_null) << "cell " << i;
        }
    }
    // After 64 text cells, the NULL at index 64 sets bit 0 of word 1 and leaves word 0 zero.
    // Clearing ends makes the next cell index 0 again while the two words are kept, so the next
    // NULL sets bit 0 of word 0.
    ResultSet r = with_columns(1);
    for (int i = 0; i < 64; ++i)
        r.push_text("x");
    r.push_null();
    EXPECT_EQ(r.nulls[0], 0u);
    EXPECT_EQ(r.nulls[1], 1u);
    r.push_null();
    r.nulls.resize(2);
    r.ends.clear();
    r.push_null();  // i = 0: bit 0 of word 0
    EXPECT_EQ(r.nulls[0], 1u);
}

// Members come in a fixed order. affected is null when unset, and elapsed_ms always has a fraction
// (5 becomes 5.0). Strings are escaped. definition appears only when set, inserted as raw JSON
// between statements and hidden_leading.
TEST(ResultSet, MetaJsonHasFixedMemberOrderAndNumberForms)
{
    ResultSet r;
    r.columns = {{"id", "int4", true}, {"na\"me", "text", false}};
    r.rows = 2;
    r.messages = {"SELECT 2", "line\nbreak"};
    r.elapsed_ms = 5;
    r.statements = 1;
    r.hidden_leading = 1;
    EXPECT_EQ(r.meta_json(),
              R"({"columns":[{"name":"id","type":"int4","numeric":true},{"name":"na\"me","type":"text","numeric":false}],)"
              R"("rows":2,"affected":null,"messages":["SELECT 2","line\nbreak"],"elapsed_ms":5.0,"truncated":false,)"
              R"("statements":1,"hidden_leading":1})");
    ResultSet u;
    u.affected = 3;
    u.elapsed_ms = 0.734;
    u.truncated = true;
    u.statements = 2;
    EXPECT_EQ(u.meta_json(),
              R"({"columns":[],"rows":0,"affected":3,"messages":[],"elapsed_ms":0.734,"truncated":true,)"
              R"("statements":2,"hidden_leading":0})");
    // A table page's definition, as its backend wrote it, before the hidden columns' count.
    u.definition = R"({"schema_version":3})";
    EXPECT_EQ(u.meta_json(),
              R"({"columns":[],"rows":0,"affected":3,"messages":[],"elapsed_ms":0.734,"truncated":true,)"
              R"("statements":2,"definition":{"schema_version":3},"hidden_leading":0})");
}

// After shrinking, the 2000 ends (1000 rows of 2 cells) still end at the text's size and every
// cell reads back.
TEST(ResultSet, ShrinkKeepsCells)
{
    ResultSet r = with_columns(2);
    for (int i = 0; i < 1000; ++i) {
        r.push_text(std::to_string(i));
        r.push_null();
        ++r.rows;
    }
    r.shrink_to_fit();
    EXPECT_EQ(*r.cell(999, 0), "999");
    EXPECT_FALSE(r.cell(999, 1));
    EXPECT_EQ(r.ends.size(), 2000u);
    EXPECT_EQ(r.ends.back(), r.text.size());
}

// Offsets are kept in 32 bits with the cells where the high word goes up listed apart; a
// result past 4 GiB of text must read back every end exactly, without holding that text.
TEST(ResultSet, CellEndsPastFourGiBReadBackExactly)
{
    // g is 2^32. The cases place ends below the boundary, on it, across it as empty cells, and on
    // one cell that spans three boundaries. The generated case steps by 49999 past 2g. Only
    // offsets are pushed, so no text of that size is held.
    constexpr uint64_t g = uint64_t{1} << 32;
    struct Case {
        const char* name;
        std::vector<uint64_t> ends;
    };
    std::vector<Case> cases = {
        {"below the boundary", {0, 5, g - 1}},
        {"ending on the boundary", {g - 1, g, g + 1}},
        {"empty cells on the boundary", {g - 2, g, g, g, g + 7}},
        {"the first cell past it", {g + 3, g + 3}},
        {"one cell over two boundaries", {10, 3 * g + 10, 3 * g + 11, 4 * g}},
    };
    Case many{"many cells across two boundaries", {}};
    for (uint64_t end = 0; end < 2 * g + 12345; end += 49999)
        many.ends.push_back(end);
    cases.push_back(many);
    for (const auto& c : cases) {
        ovrin::result::CellEnds ends;
        // The second round shows that clear() also drops the record of where the high word goes
        // up.
        for (int round = 0; round < 2; ++round) {  // the second round after clear()
            ends.clear();
            for (uint64_t e : c.ends)
                ends.push_back(e);
            ends.shrink_to_fit();
            ASSERT_EQ(ends.size(), c.ends.size()) << c.name;
            for (size_t i = 0; i < c.ends.size(); ++i)
                ASSERT_EQ(ends[i], c.ends[i]) << c.name << ", cell " << i;
            EXPECT_EQ(ends.back(), c.ends.back()) << c.name;
        }
    }
}

// Big stores are mapped with huge pages: sizes either side of their 2 MiB keep every byte
// through growth, shrinking and growth again.
TEST(ResultSet, TextKeepsEveryByteAcrossHugePageSizes)
{
    // huge is 2 MiB. Text is appended in pieces of 1 to 37 bytes. byte(i) repeats with a period of
    // 251, not a power of two, so a block copied to the wrong offset would not match. After
    // shrinking, capacity must be within 4096 bytes of the size. A further append of huge bytes
    // checks growth after the shrink.
    constexpr size_t huge = size_t{2} << 20;
    auto byte = [](size_t i) { return static_cast<char>(i * 7 % 251); };
    for (const size_t size : {huge - 1, huge, huge + 1, 3 * huge + 3}) {
        ovrin::result::TextArray t;
        std::string piece;
        for (size_t at = 0, n = 1; at < size; at += n, n = n % 37 + 1) {
            n = std::min(n, size - at);
            piece.clear();
            for (size_t i = at; i < at + n; ++i)
                piece += byte(i);
            t.append(piece);
        }
        auto whole = [&](size_t n) {
            if (t.size() != n)
                return false;
            for (size_t i = 0; i < n; ++i)
                if (t.view()[i] != byte(i))
                    return false;
            return true;
        };
        ASSERT_TRUE(whole(size)) << size;
        t.shrink_to_fit();
        ASSERT_TRUE(whole(size)) << size;
        EXPECT_LE(t.capacity(), size + 4096) << size;
        piece.clear();
        for (size_t i = size; i < size + huge; ++i)
            piece += byte(i);
        t.append(piece);
        ASSERT_TRUE(whole(size + huge)) << size;
    }
}
