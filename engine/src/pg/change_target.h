// What the statements saving a batch of row changes must know of a PostgreSQL table.
#pragma once

#include "error/core_error.h"
#include "pg/catalog_requests.h"
#include "request/changes.h"
#include "sql/change_target.h"

namespace ovrin::pg {

// From the catalog: the key columns whose = finds values that read otherwise (a numeric's
// scale, an interval's units, a float's -0, a text under a nondeterministic collation, a type
// unknown here, or an array, domain, composite or range holding one), and which changes
// rewrite rules replace by something else. A key column whose text names another value under
// another search_path (a reg* type, or one holding it), or a composite, whose literal the
// server reads as an anonymous record, refuses the batch: the page's text cannot name its
// row. A table that does not exist gets nothing: its statements then fail as they run.
Result<sql::ChangeTarget> change_target(const RunSql& run, const request::Changes& changes);

// A text value holding NUL, which no PostgreSQL text can hold, refuses the batch.
Status refuse_nul_text(const request::Changes& changes);

}  // namespace ovrin::pg
