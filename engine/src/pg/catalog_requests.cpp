/*
 * Builds each catalog reply by running catalog_queries' statements through run and shaping the
 * rows with catalog_rows' helpers into JSON. Any failure of run is passed back unchanged. Request
 * members are read leniently: a missing, non-object or wrongly typed member falls back to a
 * default.
 */
#include "pg/catalog_requests.h"

#include "pg/catalog_queries.h"

namespace ovrin::pg {
namespace {

const json::Value* member(const json::Value& request, const char* key)
{
    if (!request.is_object())
        return nullptr;
    auto it = request.find(key);
    // The pointer points into request and is valid only while request lives.
    return it == request.end() ? nullptr : &*it;
}

json::Value first_cell(const CatalogRows& rows)
{
    // An empty result, an empty first row or a NULL first cell all give JSON null.
    if (rows.empty() || rows[0].empty() || !rows[0][0])
        return nullptr;
    return *rows[0][0];
}

}  // namespace

uint32_t function_oid(const json::Value& request)
{
    const json::Value* oid = member(request, "oid");
    if (!oid || !oid->is_string())
        return 0;
    const auto value = read_uint64(oid->get_ref<const std::string&>());
    // A missing or non-string oid, one read_uint64 rejects, or one above UINT32_MAX such as
    // "4294967296" gives 0. That 0 is still sent as the oid by function_definition.
    return value && *value <= UINT32_MAX ? static_cast<uint32_t>(*value) : 0;
}

Result<json::Value> server_info(const RunSql& run)
{
    auto rows = run(server_info_sql());
    if (!rows)
        return std::move(rows).error();
    // With no row, every field is null and version reads "PostgreSQL " alone.
    const CatalogRow row = rows->empty() ? CatalogRow{} : rows->front();
    auto at = [&](size_t i) { return i < row.size() && row[i] ? json::Value(*row[i]) : json::Value(nullptr); };
    const std::string version = !row.empty() && row[0] ? *row[0] : "";
    return json::Value{{"version", "PostgreSQL " + version}, {"database", at(1)}, {"schema", at(2)}, {"user", at(3)}};
}

Result<json::Value> databases(const RunSql& run)
{
    auto rows = run(databases_sql());
    if (!rows)
        return std::move(rows).error();
    return name_list(*rows);
}

Result<json::Value> schemas(const RunSql& run, const json::Value& request)
{
    const json::Value* system = member(request, "system");
    // Only the JSON true selects system schemas; the string "true" or 1 does not.
    auto rows = run(schemas_sql(system && system->is_boolean() && system->get<bool>()));
    if (!rows)
        return std::move(rows).error();
    return name_list(*rows);
}

Result<json::Value> objects(const RunSql& run, const std::string& schema)
{
    // Both queries must succeed before any entry is built, so one failure yields no partial list.
    auto relations = run(relations_sql(schema));
    if (!relations)
        return std::move(relations).error();
    auto functions = run(functions_sql(schema));
    if (!functions)
        return std::move(functions).error();
    json::Value entries = json::Value::array();
    for (const auto& row : *relations)
        entries.push_back(object_entry(row));
    for (const auto& row : *functions)
        entries.push_back(function_entry(row));
    return entries;
}

Result<json::Value> function_definition(const RunSql& run, const json::Value& request)
{
    auto rows = run(function_definition_sql(function_oid(request)));
    if (!rows)
        return std::move(rows).error();
    return json::Value{{"definition", first_cell(*rows)}};
}

}  // namespace ovrin::pg
