// What the statements of a save know of their table beyond the batch: the backend reads it
// from the catalog. A table with nothing of the kind gets the plain statements, which can
// reach only the row their key names.
#pragma once

#include <map>
#include <set>
#include <string>

namespace ovrin::sql {

// How a key term on a column is written when the column's = finds values that read otherwise
// than the one the page read, so that it names exactly that value.
enum class ExactTerm {
    // SQLite: a collation of the column's own (NOCASE, RTRIM) compares texts loosely.
    binary_collation,
    // PostgreSQL: a text under a nondeterministic collation.
    c_collation,
    // PostgreSQL: a type whose = is looser than its text (numeric 1.0 and 1.00, intervals,
    // floats' -0, jsonb, and types unknown here): the text as the page read it.
    text,
    // The same for a type whose text compares under a collation of its own.
    text_c_collation,
};

// SQLite: how the databases keep their text, which a file sets once for all of them.
enum class TextUnits { utf8,
                       utf16le,
                       utf16be };

struct ChangeTarget {
    // The loose columns, by name; any other column's = is exact.
    std::map<std::string, ExactTerm> exact;
    // SQLite: the primary key's columns, whose plain term stays first so that their index serves.
    std::set<std::string> primary_key;
    // SQLite: the table has a column named like the row identity, which a key entry of that
    // name then names.
    bool rowid_is_column = false;
    // SQLite: a constraint declares ON CONFLICT, whose REPLACE or IGNORE would delete, replace
    // or skip rows unasked: the statements say OR ABORT.
    bool abort_on_conflict = false;
    // PostgreSQL: rewrite rules that do something else instead of an UPDATE, an INSERT or a
    // DELETE of the table, and may still report a count: such a change is refused.
    bool instead_of_update = false;
    bool instead_of_insert = false;
    bool instead_of_delete = false;
    // SQLite: columns that keep each value's storage class (no affinity), where = finds the
    // integer 1 and the real 1.0 alike: a number also names its class there.
    std::set<std::string> classed;
    // SQLite: the columns of numeric affinity (INTEGER, REAL, NUMERIC), which turn a text that
    // reads as a number into that number, read inexactly by SQLite itself: the statements bind
    // the number read exactly (sql/sqlite_number.h).
    std::set<std::string> numeric;
    // SQLite: a column is named rowid (in any case), which the bare word rowid then names
    // instead of the row identity: a change naming its row by the row identity is refused.
    bool rowid_shadowed = false;
    // SQLite: how the databases keep their text. In UTF-16 pages read, and statements bind, each
    // text unit for unit, and a text that is not UTF-8 is written as its units.
    TextUnits text_units = TextUnits::utf8;
};

}  // namespace ovrin::sql
