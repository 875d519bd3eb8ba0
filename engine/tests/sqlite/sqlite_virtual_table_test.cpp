// A virtual table's module and where its rows live, from its CREATE VIRTUAL TABLE text as
// sqlite_schema keeps it.
#include "sqlite/virtual_table.h"

#include <gtest/gtest.h>

using namespace ovrin::sqlite;

// Each case pairs a definition as stored with the module name it should give and where that
// table's rows are expected to be: own, elsewhere or unknown.
TEST(SqliteVirtualTable, ModuleAndRowsFromTheDefinition)
{
    const struct {
        const char* definition;
        // The module keeps the spelling and case of the text; quotes are removed and doubled
        // quotes collapse, so "my ""csv""" gives my "csv". An empty name is expected when the text
        // names no module.
        const char* module;
        // elsewhere is expected only for fts3, fts4 and fts5 with a content option, whatever its
        // quoting, case, inner comments or value, even an empty or unterminated one. A column
        // named content, or an option value that spells it, still gives own.
        VirtualRows rows;
    } cases[] = {
        {"CREATE VIRTUAL TABLE t USING fts5(a, b)", "fts5", VirtualRows::own},
        {"CREATE VIRTUAL TABLE t using FTS5(a, b, content='c', content_rowid='id')", "FTS5", VirtualRows::elsewhere},
        {"CREATE VIRTUAL TABLE t USING fts5(a, content='')", "fts5", VirtualRows::elsewhere},
        {"CREATE VIRTUAL TABLE t USING fts5(a, \"Content\" /* spaced */ = \"\")", "fts5", VirtualRows::elsewhere},
        {"CREATE VIRTUAL TABLE t USING fts5(a, [content]=x)", "fts5", VirtualRows::elsewhere},
        // A column named content, an option whose value names it, a tokenizer's arguments.
        {"CREATE VIRTUAL TABLE t USING fts5(title, content)", "fts5", VirtualRows::own},
        {"CREATE VIRTUAL TABLE t USING fts5(a, prefix='content', tokenize=\"porter unicode61 remove_diacritics 1\")", "fts5", VirtualRows::own},
        {"CREATE VIRTUAL TABLE t USING fts4(a, tokenize=unicode61(\"content=x\"))", "fts4", VirtualRows::own},
        {"CREATE VIRTUAL TABLE t USING fts4(a, b, content=\"c\")", "fts4", VirtualRows::elsewhere},
        {"CREATE VIRTUAL TABLE t USING fts3(a, content=c)", "fts3", VirtualRows::elsewhere},
        {"CREATE VIRTUAL TABLE \"main\".\"using\" USING fts3", "fts3", VirtualRows::own},
        {"CREATE VIRTUAL TABLE r USING rtree(id, x0, x1)", "rtree", VirtualRows::own},
        {"CREATE VIRTUAL TABLE r USING RTREE_I32(id, x0, x1, +note)", "RTREE_I32", VirtualRows::own},
        {"CREATE VIRTUAL TABLE g USING geopoly(a)", "geopoly", VirtualRows::own},
        // Modules that keep no rows of their own, and those unknown here.
        {"CREATE VIRTUAL TABLE s USING dbstat(main)", "dbstat", VirtualRows::unknown},
        {"CREATE VIRTUAL TABLE v USING fts5vocab(t, row)", "fts5vocab", VirtualRows::unknown},
        {"CREATE VIRTUAL TABLE c USING \"my \"\"csv\"\"\"(filename='x.csv')", "my \"csv\"", VirtualRows::unknown},
        {"CREATE VIRTUAL TABLE c USING 'fts5x'", "fts5x", VirtualRows::unknown},
        // Texts that name no module.
        {"CREATE VIRTUAL TABLE t USING", "", VirtualRows::unknown},
        {"CREATE VIRTUAL TABLE t USING (a)", "", VirtualRows::unknown},
        {"", "", VirtualRows::unknown},
        {"CREATE VIRTUAL TABLE t USING fts5(a, content='x", "fts5", VirtualRows::elsewhere},
    };
    // EXPECT_EQ does not stop the loop, so every case is checked even after one fails.
    for (const auto& c : cases) {
        // Puts the definition into any failure message, which tells the failing row apart.
        SCOPED_TRACE(c.definition);
        const VirtualTable table = virtual_table(c.definition);
        EXPECT_EQ(table.module, c.module);
        EXPECT_EQ(table.rows, c.rows);
    }
}
