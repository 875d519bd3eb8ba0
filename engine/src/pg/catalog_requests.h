// The requests that list the server's catalog: server, databases, schemas, objects and
// function definitions. Each statement goes through run, the connection's current session.
#pragma once

#include "error/core_error.h"
#include "json/writer.h"
#include "pg/catalog_rows.h"

#include <cstdint>
#include <functional>
#include <string>

namespace ovrin::pg {

// Runs one complete SQL text and gives its data rows.
using RunSql = std::function<Result<CatalogRows>(const std::string& sql)>;

Result<json::Value> server_info(const RunSql& run);
Result<json::Value> databases(const RunSql& run);
// System schemas only when the request's "system" is the JSON true.
Result<json::Value> schemas(const RunSql& run, const json::Value& request);
// Relations by name, then the functions and procedures by name.
Result<json::Value> objects(const RunSql& run, const std::string& schema);
Result<json::Value> function_definition(const RunSql& run, const json::Value& request);

// The request's "oid" when it is a string holding an unsigned 32-bit decimal, else 0.
uint32_t function_oid(const json::Value& request);

}  // namespace ovrin::pg
