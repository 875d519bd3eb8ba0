/*
 * Checks, before a page's changes are written, that the table and columns the page was read from
 * are still the ones a statement would reach. page_definition records the page's one source
 * relation and, for each column, its attribute number, type, modifier and enum-label digest as
 * JSON. check_definition reads that back and refuses keys holding more than ASCII when texts were
 * not read back faithfully. It then runs definition_query and compares the table's oid, each
 * changed column's attribute and labels, and the attribute its name now reaches. enum_labels_sql
 * builds the SQL for the label digest that definition_query returns.
 */
#include "pg/table_definition.h"

#include "changes/changed_definition.h"
#include "json/writer.h"
#include "sql/quote.h"
#include "utf8/byte_codes.h"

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
    // Labels are left out here, so a change of labels alone is reported apart from a replaced
    // column.
    bool same_column(const Attribute& other) const
    {
        return name == other.name && attnum == other.attnum && type == other.type && modifier == other.modifier;
    }
};

// The whole text must be a decimal integer (a leading '-' allowed); a missing text, "", or "12x"
// gives none.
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
    // The definition must hold an integer relation and an array of columns.
    if (relation == definition.end() || !relation->is_number_integer() || columns == definition.end() || !columns->is_array())
        return std::nullopt;
    std::map<std::string, Attribute> out;
    for (const auto& column : *columns) {
        // Any column that is not an object, lacks an integer attnum, type_oid or typmod, or has
        // labels that are not a string makes the whole definition unreadable.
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
        // On a duplicate name, emplace keeps the first column.
        out.emplace(name->get<std::string>(), Attribute{name->get<std::string>(), attnum->get<int64_t>(), type->get<int64_t>(), modifier->get<int64_t>(), labels == column.end() ? "" : labels->get<std::string>()});
    }
    return std::pair{relation->get<int64_t>(), std::move(out)};
}

// A column of an update's or delete's key whose value holds more than ASCII: where the server
// converts texts, such a key may name another row than the one the page read.
const std::string* key_of_other_text(const request::Changes& changes)
{
    // Only the keys of updates and deletes are looked at; inserts have no key.
    for (const auto& change : changes.changes) {
        const std::vector<request::Entry>* key = nullptr;
        if (const auto* update = std::get_if<request::Update>(&change))
            key = &update->key;
        else if (const auto* del = std::get_if<request::Delete>(&change))
            key = &del->key;
        if (!key)
            continue;
        for (const auto& entry : *key)
            if (entry.value && !utf8::ascii(*entry.value))
                return &entry.column;
    }
    return nullptr;
}

// The relation's oid (NULL when the name reaches none) in a row of its own, then per attribute
// number asked for: the column there now, with its type and modifier as a page's description
// gives them (through domains to their base type); then per name asked for, with its place in
// `names` last, the attribute number that name reaches as a statement writes it. In a database
// of another encoding than UTF-8 two names the page shows alike can be two columns.
std::string definition_query(const std::string& relation, const std::vector<int64_t>& attnums,
                             const std::vector<std::string>& names)
{
    std::string numbers;
    // For attnums {1, 3} this gives "1, 3".
    for (const int64_t n : attnums)
        numbers += (numbers.empty() ? "" : ", ") + std::to_string(n);
    std::string named;
    // Each name becomes a pair of its place in names and its quoted literal cast to name, e.g. (0,
    // 'id'::pg_catalog.name).
    for (size_t i = 0; i < names.size(); ++i)
        named += (named.empty() ? "" : ", ") + ("(" + std::to_string(i) + ", " + sql::quote_literal(names[i], true) + "::pg_catalog.name)");
    // Every row has seven cells: oid, name, attnum, type, modifier, labels and the name's index.
    // The base part follows domains to their base type for at most 64 steps, and only the
    // non-domain row is returned. With no names, the third part is left out.
    return "WITH RECURSIVE r(oid) AS (SELECT pg_catalog.to_regclass(" + sql::quote_literal(relation, true)
        + ")::pg_catalog.oid), base(attnum, name, type, modifier, depth) AS (SELECT a.attnum, a.attname::text, a.atttypid, "
          "a.atttypmod, 0 FROM pg_catalog.pg_attribute a, r WHERE a.attrelid = r.oid AND NOT a.attisdropped AND "
          "a.attnum = ANY (ARRAY["
        + numbers
        + "]::int2[]) UNION ALL SELECT b.attnum, b.name, t.typbasetype, t.typtypmod, b.depth + 1 FROM base b JOIN "
          "pg_catalog.pg_type t ON t.oid = b.type WHERE t.typtype = 'd' AND b.depth < 64) SELECT r.oid::text, NULL, "
          "NULL, NULL, NULL, NULL, NULL FROM r UNION ALL SELECT NULL, b.name, b.attnum::text, b.type::text, b.modifier::text, "
        + enum_labels_sql("b.type") + ", NULL FROM base b JOIN pg_catalog.pg_type t ON t.oid = b.type WHERE t.typtype <> 'd'"
        + (named.empty() ? ""
                         : " UNION ALL SELECT NULL, NULL, (SELECT a.attnum::text FROM pg_catalog.pg_attribute a WHERE "
                           "a.attrelid = r.oid AND a.attname = n.name AND NOT a.attisdropped), NULL, NULL, NULL, n.i::text "
                           "FROM r, (VALUES "
                   + named + ") n(i, name)");
}

}  // namespace

// Gives a hex SHA-256 of the labels of every enum reachable from the type, or NULL when none is
// (string_agg over no rows is NULL). The union in ty drops repeated types, so a type met twice is
// not walked again. Each operator is spelled OPERATOR(pg_catalog.…) so that an operator of the
// same name elsewhere on the search path is not picked.
std::string enum_labels_sql(std::string_view type_oid)
{
    // The types a value of the type is made of: a domain's base, an array's element, a range's
    // subtype, a multirange's range (looked up through jsonb, as servers before 14 have no such
    // column) and a composite's attributes.
    return "(WITH RECURSIVE ty(oid) AS (SELECT " + std::string(type_oid)
        + " UNION SELECT n.oid FROM ty JOIN pg_catalog.pg_type t ON t.oid OPERATOR(pg_catalog.=) ty.oid, LATERAL ("
          "SELECT t.typbasetype WHERE t.typtype OPERATOR(pg_catalog.=) 'd' UNION ALL SELECT t.typelem WHERE "
          "t.typelem OPERATOR(pg_catalog.<>) 0 AND t.typlen OPERATOR(pg_catalog.=) -1 UNION ALL SELECT g.rngsubtype FROM "
          "pg_catalog.pg_range g WHERE g.rngtypid OPERATOR(pg_catalog.=) t.oid UNION ALL SELECT g.rngtypid FROM "
          "pg_catalog.pg_range g WHERE t.typtype OPERATOR(pg_catalog.=) 'm' AND pg_catalog.to_jsonb(g) "
          "OPERATOR(pg_catalog.->>) 'rngmultitypid' OPERATOR(pg_catalog.=) t.oid::pg_catalog.text UNION ALL SELECT "
          "a.atttypid FROM pg_catalog.pg_attribute a WHERE a.attrelid OPERATOR(pg_catalog.=) t.typrelid AND "
          "a.attnum OPERATOR(pg_catalog.>) 0 AND NOT a.attisdropped) n(oid)) SELECT pg_catalog.encode("
          "pg_catalog.sha256(pg_catalog.convert_to(pg_catalog.string_agg(pg_catalog.concat(e.enumtypid, ':', e.oid, ':', "
          "pg_catalog.length(e.enumlabel), ':', e.enumlabel), ',' ORDER BY e.enumtypid, e.oid), 'SQL_ASCII')), 'hex') FROM "
          "pg_catalog.pg_enum e WHERE e.enumtypid OPERATOR(pg_catalog.=) ANY (ARRAY(SELECT ty.oid FROM ty)))";
}

// Gives "" unless every column comes from one and the same table. Column counts that differ, a
// column without a table (e.g. a computed one), columns from two tables, or no columns at all all
// give "".
std::string page_definition(const result::ResultSet& page, bool texts_read_back)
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
    json::Value definition{{"relation", relation}, {"columns", std::move(columns)}};
    // texts_read_back is written only when false; check_definition reads its absence as true.
    if (!texts_read_back)
        definition["texts_read_back"] = false;
    return json::write(definition);
}

Status check_definition(const RunSql& run, const request::Changes& changes)
{
    // Changes with no definition are not checked.
    if (!changes.definition)
        return ok_status();
    const auto page = page_columns(*changes.definition);
    if (!page)
        return changes::unreadable_definition();
    const auto& [relation, shown] = *page;
    // Only an explicit false triggers the check of non-ASCII keys.
    if (const auto read_back = changes.definition->find("texts_read_back");
        read_back != changes.definition->end() && *read_back == false)
        if (const std::string* column = key_of_other_text(changes))
            return changes::key_text_unfaithful(*column);
    const std::vector<std::string> columns = request::columns_of(changes);
    std::vector<int64_t> attnums;
    // Each column the changes name must be on the page, or it counts as replaced.
    for (const auto& name : columns) {
        const auto it = shown.find(name);
        if (it == shown.end())
            return changes::column_replaced(name);
        attnums.push_back(it->second.attnum);
    }
    const std::string table = sql::quote_ident(changes.schema, changes.table);
    auto rows = run(definition_query(table, attnums, columns));
    if (!rows)
        return std::move(rows).error();
    std::map<int64_t, Attribute> now;
    std::map<size_t, std::optional<int64_t>> reached;  // by the name's place in `columns`
    for (const CatalogRow& row : *rows) {
        // Rows with fewer than seven cells are passed over.
        if (row.size() < 7)
            continue;
        // A row carrying an index answers a name; an index out of range is ignored, and a name
        // that reaches no column is stored as none.
        if (const auto asked = number(row[6])) {
            if (*asked >= 0 && static_cast<size_t>(*asked) < columns.size())
                reached[static_cast<size_t>(*asked)] = number(row[2]);
            continue;
        }
        // With no column name, this is the relation row; an oid other than the page's means the
        // table was replaced.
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
        // A row whose numbers do not parse is left out, which later reads as a replaced column.
        if (attnum && type && modifier)
            now.emplace(*attnum, Attribute{*row[1], *attnum, *type, *modifier, row[5].value_or("")});
    }
    // Each changed column is checked in turn. If its attribute number is gone or differs in name,
    // type or modifier, it is replaced; if its labels differ, they changed; if its name reaches
    // another attribute or none, that is reported too. For example, a page column "note" at attnum
    // 3 that was dropped and added again sits at a new number, so attnum 3 is missing and the
    // column counts as replaced.
    for (size_t i = 0; i < columns.size(); ++i) {
        const std::string& name = columns[i];
        // at() finds every name, since each was found in shown above.
        const Attribute& was = shown.at(name);
        const auto it = now.find(was.attnum);
        if (it == now.end() || !it->second.same_column(was))
            return changes::column_replaced(name);
        if (it->second.labels != was.labels)
            return changes::labels_changed(name);
        if (const auto by_name = reached.find(i); by_name == reached.end() || by_name->second != was.attnum)
            return changes::name_reaches_another(name);
    }
    return ok_status();
}

}  // namespace ovrin::pg
