// The statements that save a batch of row changes.
#pragma once

#include "error/core_error.h"
#include "request/changes.h"
#include "sql/bound_sql.h"
#include "sql/change_target.h"

#include <optional>
#include <string>
#include <vector>

namespace ovrin::sql {

struct ChangeStatement {
    enum class Kind { update,
                      insert,
                      remove };

    // Its text is what a preview shows; SQLite runs its shape with its values bound.
    BoundSql sql;
    Kind kind = Kind::insert;
    // UPDATE and DELETE: the table as the statement names it, and whether the key names the
    // row by SQLite's rowid.
    std::string table;
    bool by_rowid = false;
    // Where the WHERE that names the row starts in `sql` (it runs to the end), and the key
    // alone where it is not that whole WHERE (see KeyCondition).
    BoundSql::Position where_at;
    std::optional<BoundSql> identity_apart;

    // The WHERE that names the row, and the key alone: to tell why the row was not reached.
    BoundSql where() const { return sql.since(where_at); }
    BoundSql identity() const { return identity_apart ? *identity_apart : where(); }
    bool operator==(const ChangeStatement&) const = default;
};

// One statement per change (an update with nothing to set gives none); the first change
// that cannot become SQL fails the whole batch with QUERY.
Result<std::vector<ChangeStatement>> change_statement(const request::Changes& changes, bool postgres,
                                                      const ChangeTarget& target = {});

// An entry's value as SQLite gets it where one "?" takes it: its literal as the text shows it
// (quoted or as written) and the value bound there; none for the forms written otherwise.
struct BoundPiece {
    std::string_view literal;
    bool quoted = true;
    BoundValue value;
};
std::optional<BoundPiece> sqlite_piece(const request::Entry& entry, bool numeric, TextUnits units = TextUnits::utf8);

// The pieces, each appended to `out`: one SET assignment, one INSERT value (NULL when absent)
// and one present value (never NULL) as its literal: a text literal, a blob literal, a bare
// number, or a text of given bytes. On SQLite the shape binds the value: a number, and a text
// that a column of numeric affinity (`numeric`) would read as a number, as that number read
// exactly; where the databases keep text as UTF-16 (`units`), a text that is not UTF-8 is
// written as its units.
void add_assignment(BoundSql& out, const request::Entry& entry, bool postgres, bool numeric = false,
                    TextUnits units = TextUnits::utf8);
void add_insert_value(BoundSql& out, const request::Entry& entry, bool postgres, bool numeric = false,
                      TextUnits units = TextUnits::utf8);
void add_value(BoundSql& out, const request::Entry& entry, bool postgres, bool numeric = false,
               TextUnits units = TextUnits::utf8);
std::string insert_column(const request::Entry& entry);

}  // namespace ovrin::sql
