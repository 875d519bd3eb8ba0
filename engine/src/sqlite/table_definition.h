// Which table a name reaches, what a table page read of its definition, and a save's check
// that the table and the columns it writes or names are still those.
#pragma once

#include "error/core_error.h"
#include "request/changes.h"
#include "request/query_request.h"
#include "result/result_set.h"
#include "sql/change_target.h"
#include "sqlite/database.h"

#include <optional>
#include <set>
#include <string>

namespace ovrin::sqlite {

// A table as PRAGMA table_list lists it.
struct ListedTable {
    std::string schema;
    std::string type;  // table, view, virtual or shadow
    bool without_rowid = false;
    bool strict = false;
};

// The table a statement naming `table` in `schema` reaches; none when there is none. Without a
// schema SQLite looks in temp first, then in main and the attached databases in turn. The
// caller holds the connection lock.
Result<std::optional<ListedTable>> listed_table(Connection& conn, const std::optional<std::string>& schema,
                                                const std::string& table);

// What a page of the browse reads of its table before it runs, under the connection lock: the
// table, the file's schema version then, which file its schema named (file_identity) and the
// page of the file its rows start at. None for a table that does not exist.
struct PageDefinition {
    ListedTable table;
    int64_t schema_version = 0;
    std::string file;
    int64_t root_page = 0;
};
Result<std::optional<PageDefinition>> page_definition(Connection& conn, const request::Browse& browse);
// The columns of numeric affinity of the browse's table, where SQLite reads a filter's text that
// is a number with its own reader: read only when a filter compares with a number that reader
// takes for a neighbouring double (sql::compares_inexact_number), else none, so that every other
// page reads nothing more. None for a table that does not exist. The caller holds the
// connection lock.
Result<std::set<std::string>> exact_number_columns(Connection& conn, const request::Browse& browse);
// The page's "definition" with its own columns (past its `hidden` leading ones): {"schema",
// "type", "without_rowid", "strict", "schema_version", "file", "root_page", "columns": [{"name", "type"}, ...]}.
std::string definition_text(const PageDefinition& definition, const result::ResultSet& page, uint64_t hidden);

// Inside the save's transaction (the caller holds the connection lock), before any statement:
// refuses when the name reaches another table than the page read (or one in another file), or
// a column the batch writes or names is no longer at the page's place under its name with its
// declared type.
// Then, when the file's schema version is no longer the page's, the table's rows must still
// start at the page's root page (a table made anew under the name has its own), and the cells
// each update of a row
// named by its key writes must still show what the page showed (the update's "shown"; a row
// named by its row identity carries every value it showed, which its statement compares).
// Nothing to check without a definition; a table that no longer exists is left to the
// statements, which then fail.
Status check_definition(Connection& conn, const request::Changes& changes, const sql::ChangeTarget& target);

}  // namespace ovrin::sqlite
