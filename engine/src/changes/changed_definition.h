// The refusals of a save whose table is no longer the one the page it was made on read: each
// backend reads the page's "definition" and the table's, in the save's transaction.
#pragma once

#include "error/core_error.h"

#include <string>
#include <string_view>

namespace ovrin::changes {

// The page's "definition" is not one this backend's pages give: REQUEST.
CoreError unreadable_definition();
// The name now reaches another table, or another kind of one (`table` as the statements name it).
CoreError table_replaced(std::string_view table);
// SQLite: the table's rows no longer start where the page read them.
CoreError table_moved(std::string_view table);
// The column is no longer at the page's place, under its name, with its type.
CoreError column_replaced(std::string_view column);
// PostgreSQL: the column's name, as a statement writes it, reaches another column than the
// page read under it (the database's encoding reads two names alike).
CoreError name_reaches_another(std::string_view column);
// PostgreSQL: the key names its row by text other than ASCII, and a text of the page did not
// read back as the bytes the database holds, so the key may name another row.
CoreError key_text_unfaithful(std::string_view column);
// PostgreSQL: the labels of an enum the column's values read were renamed, added or dropped.
CoreError labels_changed(std::string_view column);
// SQLite: the schema is now another database file (another attached under its name, or put in
// its place on disk).
CoreError file_replaced(std::string_view schema);
// SQLite: the file's schema changed since the page, and a cell an update writes no longer
// holds what the page showed (`statement` is the update).
CoreError cell_replaced(std::string_view column, std::string_view statement);

}  // namespace ovrin::changes
