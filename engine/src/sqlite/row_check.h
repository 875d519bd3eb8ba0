// The check value of a row's columns as SQLite stores them, as a SQL function each connection
// registers: a page computes it for each row, a save again for the row its key reaches.
#pragma once

#include <sqlite3.h>

namespace ovrin::sqlite {

// Registers the function under sql::sqlite_check_function; SQLite's result code.
int register_row_check(sqlite3* db);

}  // namespace ovrin::sqlite
