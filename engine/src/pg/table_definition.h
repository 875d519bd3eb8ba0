// What a table page read of its table's definition, and a save's check that the table and the
// columns it writes or names are still those.
#pragma once

#include "error/core_error.h"
#include "pg/catalog_requests.h"
#include "request/changes.h"
#include "result/result_set.h"

#include <string>

namespace ovrin::pg {

// SQL of one value: a digest of the labels, with their oids, of every enum a value of the type
// `type_oid` (an oid expression) reads, through domains and arrays; NULL when it reads none. A
// label renamed (two swapped) reads as the same text but is another value. Its operators are
// named with their schema.
std::string enum_labels_sql(std::string_view type_oid);

// The page's "definition" as the server described its columns: {"relation": the table's oid,
// "columns": [{"name", "attnum", "type_oid", "typmod"}, ...]} for each column of the page (a
// system column such as tableoid too), the type and modifier as the server sends them (a
// domain's base type), and "labels" where the type reads enums; "" when a column reads no
// column of that one table. With "texts_read_back": false when a text of the page may not
// read back as the bytes it was read from (the server converted it from the database's
// encoding and it did not convert back, or that could not be read).
std::string page_definition(const result::ResultSet& page, bool texts_read_back = true);

// Inside the save's transaction: refuses when the relation the statements name is another
// than the page read, or a column the batch writes or names has another attribute number,
// name or type than the page showed, or its enums' labels changed, or a key names a row by
// text other than ASCII on a page whose texts did not all read back. Nothing to check without a definition; a table that no
// longer exists is left to the statements, which then fail.
Status check_definition(const RunSql& run, const request::Changes& changes);

}  // namespace ovrin::pg
