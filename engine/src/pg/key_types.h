// Key columns whose type a key condition cannot name by the value's text. The condition
// compares the column with a text literal, which PostgreSQL reads as the column's type; not
// so for the reg* types, which it compares as oids (and whose text depends on the
// search_path), nor for a composite type, which it reads as an anonymous record.
#pragma once

#include "error/core_error.h"
#include "json/writer.h"
#include "pg/catalog_requests.h"

#include <optional>

namespace ovrin::pg {

// The refusal of a batch of row changes that names a row by such a column; ok when none
// does (or the request is not one, which the batch's own reading reports).
Status unkeyable_columns(const RunSql& run, const json::Value& request);

}  // namespace ovrin::pg
