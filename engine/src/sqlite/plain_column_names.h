// The user's PRAGMA full_column_names and short_column_names (set in a query tab) name a
// result's columns "table.column", which a page would take for the names of its columns and
// a save would write to: a column named so, or none. While this lives, the connection names
// them as SQLite does by default; the user's settings are put back after.
#pragma once

#include <sqlite3.h>

namespace ovrin::sqlite {

class PlainColumnNames {
public:
    explicit PlainColumnNames(sqlite3* db);
    ~PlainColumnNames();
    PlainColumnNames(const PlainColumnNames&) = delete;
    PlainColumnNames& operator=(const PlainColumnNames&) = delete;

private:
    sqlite3* db_;
    bool full_ = false;       // full_column_names was on
    bool short_off_ = false;  // short_column_names was off
};

}  // namespace ovrin::sqlite
