// What the statements saving a batch of row changes must know of a SQLite table.
#pragma once

#include "error/core_error.h"
#include "request/changes.h"
#include "sql/change_target.h"
#include "sqlite/database.h"

namespace ovrin::sqlite {

// From the table's columns, their collations and its definition: the key columns whose =
// ignores what a collation of their own ignores, whether a column is named like the row
// identity, whether a conflict clause could delete, replace or skip rows. A table that does
// not exist gets nothing: its statements then fail as they run. Read of the table the
// statements reach; the caller holds the connection lock.
Result<sql::ChangeTarget> change_target(Connection& conn, const request::Changes& changes);

}  // namespace ovrin::sqlite
