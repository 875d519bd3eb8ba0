#include "pg/table_definition.h"

#include "changes/changed_definition.h"
#include "json/writer.h"
#include "sql/quote.h"

#include <charconv>
#include <map>

namespace ovrin::pg {
namespace {

struct Attribute {
    std::string name;
    int64_t attnum = 0;
    int64_t type = 0;
    int64_t modifier = 0;
    std::string labels;
    bool same_column(const Attribute& other) const
    {
        return name == other.name && attnum == other.attnum && type == other.type && modifier == other.modifier;
    }
};

std::optional<int64_t> number(const std::optional<std::string>& text)
{
    int64_t n = 0;
    if (!text)
        return std::nullopt;
    const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), n);
    if (ec != std::errc() || end != text->data() + text->size())
        return std::nullopt;
    return n;
}

// The page's relation and its columns by name; none when the definition is not a page's.
std::optional<std::pair<int64_t, std::map<std::string, Attribute>>> page_columns(const json::Value& definition)
{
    const auto relation = definition.find("relation");
    const auto columns = definition.find("columns");
    if (relation == definition.end() || !relation->is_number_integer() || columns == definition.end() || !columns->is_array())
        return std::nullopt;
    std::map<std::string, Attribute> out;
    for (const auto& column : *columns) {
        if (!column.is_object())
            return std::nullopt;
        const auto name = column.find("name");
        const auto attnum = column.find("attnum");
        const auto type = column.find("type_oid");
        const auto modifier = column.find("typmod");
        if (name == column.end() || !name->is_string() || attnum == column.end() || !attnum->is_number_integer()
            || type == column.end() || !type->is_number_integer() || modifier == column.end() || !modifier->is_number_integer())
            return std::nullopt;
        const auto labels = column.find("labels");
        if (labels != column.end() && !labels->is_string())
            return std::nullopt;
        out.emplace(name->get<std::string>(), Attribute{name->get<std::string>(), attnum->get<int64_t>(), type->get<int64_t>(), modifier->get<int64_t>(), labels == column.end() ? "" : labels->get<std::string>()});
    }
    return std::pair{relation->get<int64_t>(), std::move(out)};
}

// The relation's oid (NULL when the name reaches none) in a row of its own, then per attribute
// number asked for: the column there now, with its type and modifier as a page's description
// gives them (through domains to their base type).
std::string definition_query(const std::string& relation, const std::vector<int64_t>& attnums)
{
    std::string numbers;
    for (const int64_t n : attnums)
        numbers += (numbers.empty() ? "" : ", ") + std::to_string(n);
    return "WITH RECURSIVE r(oid) AS (SELECT pg_catalog.to_regclass(" + sql::quote_literal(relation, true)
        + ")::pg_catalog.oid), base(attnum, name, type, modifier, depth) AS (SELECT a.attnum, a.attname::text, a.atttypid, "
          "a.atttypmod, 0 FROM pg_catalog.pg_attribute a, r WHERE a.attrelid = r.oid AND NOT a.attisdropped AND "
          "a.attnum = ANY (ARRAY["
        + numbers
        + "]::int2[]) UNION ALL SELECT b.attnum, b.name, t.typbasetype, t.typtypmod, b.depth + 1 FROM base b JOIN "
          "pg_catalog.pg_type t ON t.oid = b.type WHERE t.typtype = 'd' AND b.depth < 64) SELECT r.oid::text, NULL, "
          "NULL, NULL, NULL, NULL FROM r UNION ALL SELECT NULL, b.name, b.attnum::text, b.type::text, b.modifier::text, "
        + enum_labels_sql("b.type") + " FROM base b JOIN pg_catalog.pg_type t ON t.oid = b.type WHERE t.typtype <> 'd'";
}

}  // namespace

std::string enum_labels_sql(std::string_view type_oid)
{
    return "(WITH RECURSIVE ty(oid) AS (SELECT " + std::string(type_oid)
        + " UNION SELECT CASE WHEN t.typtype OPERATOR(pg_catalog.=) 'd' THEN t.typbasetype ELSE t.typelem END FROM "
          "pg_catalog.pg_type t, ty WHERE t.oid OPERATOR(pg_catalog.=) ty.oid AND (t.typtype OPERATOR(pg_catalog.=) 'd' OR "
          "t.typelem OPERATOR(pg_catalog.<>) 0 AND t.typlen OPERATOR(pg_catalog.=) -1)) SELECT pg_catalog.encode("
          "pg_catalog.sha256(pg_catalog.convert_to(pg_catalog.string_agg(pg_catalog.concat(e.enumtypid, ':', e.oid, ':', "
          "pg_catalog.length(e.enumlabel), ':', e.enumlabel), ',' ORDER BY e.enumtypid, e.oid), 'SQL_ASCII')), 'hex') FROM "
          "pg_catalog.pg_enum e WHERE e.enumtypid OPERATOR(pg_catalog.=) ANY (ARRAY(SELECT ty.oid FROM ty)))";
}

std::string page_definition(const result::ResultSet& page)
{
    uint32_t relation = 0;
    json::Value columns = json::Value::array();
    if (page.sources.size() != page.columns.size())
        return "";
    for (size_t i = 0; i < page.columns.size(); ++i) {
        const result::ColumnMeta& column = page.columns[i];
        const result::ColumnSource& source = page.sources[i];
        if (source.table == 0 || (relation != 0 && source.table != relation))
            return "";
        relation = source.table;
        columns.push_back({{"name", column.name}, {"attnum", source.attnum}, {"type_oid", source.type}, {"typmod", source.modifier}});
        if (!source.labels.empty())
            columns.back()["labels"] = source.labels;
    }
    if (relation == 0)
        return "";
    return json::write({{"relation", relation}, {"columns", std::move(columns)}});
}

Status check_definition(const RunSql& run, const request::Changes& changes)
{
    if (!changes.definition)
        return ok_status();
    const auto page = page_columns(*changes.definition);
    if (!page)
        return changes::unreadable_definition();
    const auto& [relation, shown] = *page;
    const std::vector<std::string> columns = request::columns_of(changes);
    std::vector<int64_t> attnums;
    for (const auto& name : columns) {
        const auto it = shown.find(name);
        if (it == shown.end())
            return changes::column_replaced(name);
        attnums.push_back(it->second.attnum);
    }
    const std::string table = sql::quote_ident(changes.schema, changes.table);
    auto rows = run(definition_query(table, attnums));
    if (!rows)
        return std::move(rows).error();
    std::map<int64_t, Attribute> now;
    for (const CatalogRow& row : *rows) {
        if (row.size() < 6)
            continue;
        if (!row[1]) {
            if (!row[0])
                return ok_status();
            if (number(row[0]) != relation)
                return changes::table_replaced(table);
            continue;
        }
        const auto attnum = number(row[2]);
        const auto type = number(row[3]);
        const auto modifier = number(row[4]);
        if (attnum && type && modifier)
            now.emplace(*attnum, Attribute{*row[1], *attnum, *type, *modifier, row[5].value_or("")});
    }
    for (const auto& name : columns) {
        const Attribute& was = shown.at(name);
        const auto it = now.find(was.attnum);
        if (it == now.end() || !it->second.same_column(was))
            return changes::column_replaced(name);
        if (it->second.labels != was.labels)
            return changes::labels_changed(name);
    }
    return ok_status();
}

}  // namespace ovrin::pg
