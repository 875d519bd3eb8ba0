#include "sqlite/row_entries.h"

#include "sqlite/column_type.h"
#include "utf8/byte_codes.h"

#include <charconv>

namespace ovrin::sqlite {

const std::optional<std::string>& cell(const Row& row, size_t i)
{
    // A heap object that is never freed, so the returned reference stays valid even during static
    // destruction.
    static const auto& null = *new const std::optional<std::string>;  // never destroyed
    return i < row.size() ? row[i] : null;
}

namespace {

json::Value text_or_null(const Row& row, size_t i)
{
    const auto& c = cell(row, i);
    return c ? json::Value(*c) : json::Value(nullptr);
}

std::string text_or_empty(const Row& row, size_t i) { return cell(row, i).value_or(""); }

// An optional sign, then digits; anything else reads as 0.
int64_t signed_integer(const std::optional<std::string>& text)
{
    if (!text)
        return 0;
    std::string_view s = *text;
    // Only one '+' is stripped, because from_chars accepts '-' but not '+'. Without the check
    // below, "+-5" would read as -5; "+7" reads as 7.
    if (s.starts_with('+')) {
        s.remove_prefix(1);
        if (s.starts_with('-'))
            return 0;
    }
    int64_t v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    // Trailing text or overflow gives 0: "12x" and "99999999999999999999" both read as 0.
    return r.ec == std::errc{} && r.ptr == s.data() + s.size() ? v : 0;
}

}  // namespace

Row row_texts(const result::ResultSet& set, uint64_t row)
{
    Row out;
    out.reserve(set.columns.size());
    for (uint64_t c = 0; c < set.columns.size(); ++c) {
        auto bytes = set.cell(row, c);
        // A byte-coded cell as the bytes it stands for: the reply codes them again.
        if (bytes)
            out.emplace_back(set.columns[c].byte_codes ? utf8::bytes_of(*bytes) : std::string(*bytes));
        else
            out.emplace_back(std::nullopt);
    }
    return out;
}

std::vector<result::ColumnMeta> result_columns(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& columns)
{
    std::vector<result::ColumnMeta> out;
    out.reserve(columns.size());
    for (const auto& [name, decltype_text] : columns) {
        // A column without a declared type gets the empty type, which is_numeric_type counts as
        // not numeric.
        std::string type = decltype_text.value_or("");
        const bool numeric = is_numeric_type(type);
        out.push_back({name, std::move(type), numeric});
    }
    return out;
}

std::vector<std::string> schema_names(const std::vector<Row>& rows)
{
    std::vector<std::string> out;
    for (const Row& row : rows) {
        // A database_list row holds the schema name in cell 1.
        const auto& name = cell(row, 1);
        if (name && *name != "temp")
            out.push_back(*name);
    }
    return out;
}

json::Value object_entry(const Row& row)
{
    std::string name = text_or_empty(row, 0);
    // Names beginning with "sqlite_" are reserved for SQLite's own objects, so they are flagged as
    // system objects.
    const bool system = name.starts_with("sqlite_");
    return {{"name", std::move(name)}, {"kind", text_or_empty(row, 1)}, {"system", system}};
}

std::vector<std::string> index_columns(const std::vector<Row>& rows)
{
    std::vector<std::string> out;
    for (const Row& row : rows)
        if (const auto& name = cell(row, 2))
            out.push_back(*name);
    return out;
}

json::Value foreign_key_entry(const Row& row)
{
    // foreign_key_list cells by position: 0 id, 2 parent table, 3 from column, 4 to column, 5
    // on_update, 6 on_delete. The id makes the name, so id 0 gives "fk_0".
    return {{"name", "fk_" + text_or_empty(row, 0)},
            {"column", text_or_null(row, 3)},
            {"references_table", text_or_null(row, 2)},
            {"references_column", text_or_null(row, 4)},
            {"on_update", text_or_null(row, 5)},
            {"on_delete", text_or_null(row, 6)}};
}

std::vector<std::string> ddl_statements(const std::vector<Row>& rows)
{
    std::vector<std::string> out;
    for (const Row& row : rows)
        if (const auto& sql = cell(row, 0))
            out.push_back(*sql + ";");
    return out;
}

json::Value structure_column(const Row& row)
{
    // Hidden 1 is a hidden column of a virtual table; 2 and 3 are generated columns.
    if (cell(row, 6) == "1")
        return nullptr;
    const std::string type = text_or_empty(row, 2);
    // pk is the column's 1-based position in the primary key, or 0 outside it; unreadable text
    // counts as 0.
    const int64_t pk = signed_integer(cell(row, 5));
    // table_xinfo cells: 1 name, 2 type, 3 notnull, 4 dflt_value. A column is nullable only when
    // notnull is "0" and pk is 0, so a key column with pk 2 is never nullable.
    json::Value entry{{"name", text_or_null(row, 1)},
                      {"type", type},
                      {"nullable", cell(row, 3) == "0" && pk == 0},
                      {"default", text_or_null(row, 4)},
                      {"primary_key", pk},
                      {"numeric", is_numeric_type(type)},
                      {"comment", nullptr}};
    // Generated columns are kept but marked, while hidden virtual-table columns were dropped
    // above.
    if (cell(row, 6) == "2" || cell(row, 6) == "3")
        entry["generated"] = true;
    return entry;
}

}  // namespace ovrin::sqlite
