// Prepared statements and how a text is taken apart into them, one after the other.
#pragma once

#include "error/core_error.h"
#include "sql/bound_sql.h"
#include "sql/change_target.h"

#include <sqlite3.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ovrin::sqlite {

struct Finalize {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;

struct Prepared {
    Statement statement;  // null when the text held only white space or comments
    size_t next = 0;      // where the text after the statement starts
};

// Prepares the statement that starts at byte pos of text. A failure is the error record
// of error::from_sqlite, its SQL the text from pos on. A NUL byte ends SQLite's reading, so
// a text whose rest starts at one would never advance: that is refused with QUERY.
// SQLite is given the length with the terminating NUL, so it reads the text in place; any
// other length makes it copy the whole rest for every statement.
Result<Prepared> prepare_at(sqlite3* db, const std::string& text, size_t pos);

// OK when text is one statement that cannot write (a table page or its count): REQUEST when it
// holds more than one or none, QUERY when SQLite reads it as one that may write.
Status single_read_only(sqlite3* db, const std::string& text);

// Runs every statement of text, stepping each once (a row is as good as done), as for
// the startup SQL and the transaction statements. Stops at the first failure.
Status run_batch(sqlite3* db, const std::string& text);

// How the connection's databases keep their text (each attached one as main does). In UTF-16
// a page reads, and a statement binds, each text unit for unit (ovrin/utf16_units.h), where
// SQLite's own conversion would take one text for another.
Result<sql::TextUnits> text_units(sqlite3* db);

// Binds a statement's values (sql/bound_sql.h) to its prepared shape, in order; their bytes must
// outlive the statement's steps. `utf16`: the databases keep their text as UTF-16.
Status bind_values(sqlite3* db, sqlite3_stmt* s, const std::vector<sql::BoundValue>& values, bool utf16);

}  // namespace ovrin::sqlite
