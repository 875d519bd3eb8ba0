// Whether a key column's = can be an operator of the user's. The engine's statements run with
// pg_catalog first in search_path (text_formats.h), so a type that pg_catalog compares with an
// = of its own pair keeps the built-in one. For a type it does not (varchar, a domain, an enum,
// an array, a range), an = of the user's that takes the type, or takes any type, is an exact
// or closer match than pg_catalog's and is the one the key's plain term calls. Such a key also
// compares its text, with the built-in = of text. A key that compares its text (this one, or a
// type looser than its text) whose cast to text is the user's cannot be named by its text.
#pragma once

#include "error/core_error.h"
#include "pg/catalog_requests.h"
#include "sql/change_target.h"

#include <set>
#include <string>

namespace ovrin::pg {

// The target with a text term for each key column (of `columns`, of the relation named by
// `relation`, quoted) whose = may be the user's; a refusal when a key column that compares
// its text has a cast to text of the user's.
Result<sql::ChangeTarget> with_built_in_equality(const RunSql& run, const std::string& relation,
                                                 const std::set<std::string>& columns, sql::ChangeTarget target);

}  // namespace ovrin::pg
