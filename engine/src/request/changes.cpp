#include "request/changes.h"

#include "json/describe.h"
#include "json/record.h"

#include <algorithm>
#include <span>

namespace ovrin::request {

namespace {

constexpr std::string_view value_expected =
    "a string, null, {\"blob\": hex digits}, {\"number\": a decimal literal} or {\"text_bytes\": hex digits}";

bool is_hex_text(std::string_view text)
{
    return text.size() % 2 == 0 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

// An optional "-", digits with an optional fraction, an optional exponent: what both dialects
// read as one number, and nothing that could end the literal.
bool is_decimal_literal(std::string_view text)
{
    size_t i = 0;
    const auto digits = [&] {
        const size_t from = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i;
        return i > from;
    };
    if (i < text.size() && text[i] == '-')
        ++i;
    if (!digits())
        return false;
    if (i < text.size() && text[i] == '.') {
        ++i;
        if (!digits())
            return false;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        if (!digits())
            return false;
    }
    return i == text.size();
}

// A value that a JSON string cannot carry: {"blob": "00FF41"}, {"number": "5"} or
// {"text_bytes": "41FF42"}.
Status read_exact_value(const json::Value& v, Entry& out)
{
    if (v.size() == 1) {
        const auto member = v.begin();
        const std::string& name = member.key();
        const json::Value& inner = member.value();
        if (inner.is_string()) {
            const auto& text = inner.get_ref<const std::string&>();
            if (name == "blob" && is_hex_text(text)) {
                out.value = text;
                out.form = ValueForm::blob;
                return ok_status();
            }
            if (name == "number" && is_decimal_literal(text)) {
                out.value = text;
                out.form = ValueForm::number;
                return ok_status();
            }
            if (name == "text_bytes" && is_hex_text(text)) {
                out.value = text;
                out.form = ValueForm::text_bytes;
                return ok_status();
            }
        }
    }
    return json::refusal(json::invalid_value(json::describe(v), value_expected));
}

// One [column, value] pair.
Status read_entry(const json::Value& v, Entry& out)
{
    constexpr std::string_view pair = "a tuple of size 2";
    if (!v.is_array())
        return json::refusal(json::invalid_type(json::describe(v), pair));
    if (v.empty())
        return json::refusal(json::invalid_length(0, pair));
    if (!v[0].is_string())
        return json::refusal(json::invalid_type(json::describe(v[0]), "a string"));
    out.column = v[0].get<std::string>();
    if (v.size() < 2)
        return json::refusal(json::invalid_length(1, pair));
    if (v[1].is_string()) {
        out.value = v[1].get<std::string>();
    } else if (v[1].is_object()) {
        if (Status read = read_exact_value(v[1], out); !read)
            return read;
    } else if (!v[1].is_null()) {
        return json::refusal(json::invalid_type(json::describe(v[1]), "a string"));
    }
    if (v.size() > 2)
        return json::refusal(json::invalid_length(v.size(), "2 elements in sequence"));
    return ok_status();
}

Status read_entries(std::vector<Entry>& entries, const json::Value& v)
{
    if (!v.is_array())
        return json::refusal(json::invalid_type(json::describe(v), "a sequence"));
    for (const auto& e : v)
        if (Status read = read_entry(e, entries.emplace_back()); !read)
            return read;
    return ok_status();
}

Status read_pairs(void* member, const json::Value& v)
{
    return read_entries(*static_cast<std::vector<Entry>*>(member), v);
}

constexpr json::Field update_fields[] = {
    json::custom<&Update::key>("key", read_pairs, json::required),
    json::custom<&Update::set>("set", read_pairs, json::required),
};
constexpr json::Field insert_fields[] = {json::custom<&Insert::values>("values", read_pairs, json::required)};
constexpr json::Field delete_fields[] = {json::custom<&Delete::key>("key", read_pairs, json::required)};

// In the order of the Change alternatives; the array forms keep their lengths.
constexpr std::string_view kind_texts[] = {"update", "insert", "delete"};
constexpr json::RecordSpec variant_specs[] = {
    {"struct variant Change::Update", update_fields, 2},
    {"struct variant Change::Insert", insert_fields, 1},
    {"struct variant Change::Delete", delete_fields, 1},
};

void* emplace_kind(Change& out, size_t kind)
{
    switch (kind) {
    case 0: return &out.emplace<Update>();
    case 1: return &out.emplace<Insert>();
    default: return &out.emplace<Delete>();
    }
}

Status read_kind(const json::Value& tag, size_t& kind)
{
    if (!tag.is_string())
        return json::refusal(json::invalid_type(json::describe(tag), "variant identifier"));
    const auto& text = tag.get_ref<const std::string&>();
    for (kind = 0; kind < std::size(kind_texts); ++kind)
        if (kind_texts[kind] == text)
            return ok_status();
    return json::refusal(json::unknown_variant(text, kind_texts));
}

// A change is tagged inside itself by "kind"; the array form puts the kind first.
Status read_change(const json::Value& v, Change& out)
{
    size_t kind = 0;
    if (v.is_object()) {
        const auto tag = v.find("kind");
        if (tag == v.end())
            return json::refusal(json::missing_field("kind"));
        if (Status read = read_kind(*tag, kind); !read)
            return read;
        return json::read_record_value(v, variant_specs[kind], emplace_kind(out, kind));
    }
    if (!v.is_array())
        return json::refusal(json::invalid_type(json::describe(v), "internally tagged enum Change"));
    if (v.empty())
        return json::refusal(json::missing_field("kind"));
    if (Status read = read_kind(v[0], kind); !read)
        return read;
    const auto& elements = v.get_ref<const json::Value::array_t&>();
    return json::read_record_elements(std::span(elements).subspan(1), variant_specs[kind], emplace_kind(out, kind),
                                      json::SpareElements::count_in_sequence);
}

Status read_changes(void* member, const json::Value& v)
{
    auto& changes = *static_cast<std::vector<Change>*>(member);
    if (!v.is_array())
        return json::refusal(json::invalid_type(json::describe(v), "a sequence"));
    for (const auto& e : v)
        if (Status read = read_change(e, changes.emplace_back()); !read)
            return read;
    return ok_status();
}

// An object, kept as it is for the backend; null is none.
Status read_definition(void* member, const json::Value& v)
{
    auto& definition = *static_cast<std::optional<json::Value>*>(member);
    if (v.is_null()) {
        definition.reset();
        return ok_status();
    }
    if (!v.is_object())
        return json::refusal(json::invalid_type(json::describe(v), "a map"));
    definition = v;
    return ok_status();
}

constexpr json::Field changes_fields[] = {
    json::optional_text<&Changes::schema>("schema"),
    json::text<&Changes::table>("table", json::required),
    json::custom<&Changes::changes>("changes", read_changes, json::required),
    json::custom<&Changes::definition>("definition", read_definition),
};
constexpr json::RecordSpec changes_spec{"struct Changes", changes_fields, 3};

}  // namespace

Result<Changes> Changes::from_value(const json::Value& v) { return json::read_value<Changes>(v, changes_spec); }

std::vector<std::string> columns_of(const Changes& changes)
{
    std::vector<std::string> out;
    const auto add = [&](const std::vector<Entry>& entries) {
        for (const auto& entry : entries)
            if (std::find(out.begin(), out.end(), entry.column) == out.end())
                out.push_back(entry.column);
    };
    for (const auto& change : changes.changes) {
        if (const auto* update = std::get_if<Update>(&change)) {
            add(update->key);
            add(update->set);
        } else if (const auto* insert = std::get_if<Insert>(&change)) {
            add(insert->values);
        } else {
            add(std::get<Delete>(change).key);
        }
    }
    return out;
}

}  // namespace ovrin::request
