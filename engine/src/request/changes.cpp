#include "request/changes.h"

#include "json/cursor.h"
#include "json/describe.h"
#include "json/reader.h"
#include "json/record.h"
#include "request/coded_texts.h"

#include <algorithm>
#include <iterator>
#include <span>
#include <utility>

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

// The form of a value that a JSON string cannot carry, {"blob": "00FF41"}, {"number": "5"} or
// {"text_bytes": "41FF42"}, from its one member; none when the member is no such form.
std::optional<ValueForm> exact_form(std::string_view name, std::string_view text)
{
    if (name == "blob" && is_hex_text(text))
        return ValueForm::blob;
    if (name == "number" && is_decimal_literal(text))
        return ValueForm::number;
    if (name == "text_bytes" && is_hex_text(text))
        return ValueForm::text_bytes;
    return std::nullopt;
}

Status read_exact_value(const json::Value& v, Entry& out)
{
    if (v.size() == 1 && v.begin().value().is_string()) {
        const auto& text = v.begin().value().get_ref<const std::string&>();
        if (const auto form = exact_form(v.begin().key(), text)) {
            out.value = text;
            out.form = *form;
            return ok_status();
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

// An update's "shown" is taken as it comes: a cell without its text cannot tell.
Status read_shown(void* member, const json::Value& v)
{
    auto& shown = *static_cast<std::vector<std::optional<ShownText>>*>(member);
    if (!v.is_array())
        return ok_status();
    for (const auto& text : v) {
        if (text.is_null())
            shown.emplace_back(ShownText());
        else if (text.is_string())
            shown.emplace_back(text.get<std::string>());
        else
            shown.emplace_back();
    }
    return ok_status();
}

constexpr json::Field update_fields[] = {
    json::custom<&Update::key>("key", read_pairs, json::required),
    json::custom<&Update::set>("set", read_pairs, json::required),
    json::custom<&Update::shown>("shown", read_shown),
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

// A whole number of milliseconds, at most PostgreSQL's greatest lock_timeout; any other value
// is none.
Status read_lock_wait(void* member, const json::Value& v)
{
    constexpr uint64_t most = 2147483647;
    auto& wait = *static_cast<std::optional<std::chrono::milliseconds>*>(member);
    if (v.is_number_unsigned())
        wait = std::chrono::milliseconds(std::min(v.get<uint64_t>(), most));
    else if (v.is_number_integer() && v.get<int64_t>() >= 0)
        wait = std::chrono::milliseconds(std::min(static_cast<uint64_t>(v.get<int64_t>()), most));
    return ok_status();
}

constexpr json::Field changes_fields[] = {
    json::optional_text<&Changes::schema>("schema"),
    json::text<&Changes::table>("table", json::required),
    json::custom<&Changes::changes>("changes", read_changes, json::required),
    json::custom<&Changes::definition>("definition", read_definition),
    json::custom<&Changes::lock_wait>("lock_wait_ms", read_lock_wait),
};
constexpr json::RecordSpec changes_spec{"struct Changes", changes_fields, 3};

// A change request from its text, for read_change_request: each member it takes apart is read
// as its parsed value would be, and anything else is read by the value reader as json::parse
// reads it, so the text is as well formed as parse() requires. Any other shape, and whatever
// the value path refuses, only makes read() fail; no refusal text is kept.
class ChangeRequestText {
public:
    explicit ChangeRequestText(std::string_view text) : cur_(text) {}

    bool read(ChangeRequest& out)
    {
        bool op = false, schema = false, table = false, changes = false, definition = false, lock_wait = false;
        const auto member = [&](std::string_view key) {
            if (key == "op")
                return once(op) && text(out.op) && is_change_request(out.op);
            if (key == "schema")
                return once(schema) && optional_text(out.changes.schema);
            if (key == "table")
                return once(table) && text(out.changes.table);
            if (key == "changes")
                return once(changes) && read_changes(out.changes.changes);
            if (key == "definition")
                return once(definition) && by_value(&out.changes.definition, read_definition);
            if (key == "lock_wait_ms")
                return once(lock_wait) && by_value(&out.changes.lock_wait, read_lock_wait);
            return skip();
        };
        return object(member) && cur_.finish() && op && table && changes;
    }

private:
    // A member given twice keeps its last value in the parsed object: that is left to it.
    static bool once(bool& given) { return !std::exchange(given, true); }

    // An object whose every member `member` reads, given its key, from after the colon.
    template <class Member>
    bool object(Member member)
    {
        return cur_.next_token() == '{' && cur_.enter() && cur_.members(key_, [&] { return member(std::string_view(key_)); });
    }

    // An array whose every element `element` reads.
    template <class Element>
    bool array(Element element)
    {
        return cur_.next_token() == '[' && cur_.enter() && cur_.elements(element);
    }

    // Byte codes are turned back into their bytes as each text is read (an ASCII text as
    // written holds none).
    bool text(std::string& out)
    {
        if (cur_.next_token() != '"' || !cur_.read_string(out))
            return false;
        if (!cur_.last_string_ascii())
            decode_text(out);
        return true;
    }

    bool optional_text(std::optional<std::string>& out)
    {
        if (cur_.next_token() == 'n') {
            out.reset();
            return cur_.read_literal("null");
        }
        return text(out.emplace());
    }

    // A value read whole, then by its field's reader of parsed values.
    bool by_value(void* member, json::ValueReader reader)
    {
        json::Value v;
        return json::read_value(cur_, v) && reader(member, v).ok();
    }

    bool skip()
    {
        json::Value unused;
        return json::read_value(cur_, unused);
    }

    // [column, value]: the value a string, null, or one of the exact forms.
    bool entry(Entry& out)
    {
        if (cur_.next_token() != '[' || !cur_.enter())
            return false;
        bool first = true, more = false;
        if (!cur_.next_element(first, more) || !more || !text(out.column))
            return false;
        if (!cur_.next_element(first, more) || !more || !value(out))
            return false;
        if (!cur_.next_element(first, more) || more)
            return false;
        cur_.take();
        cur_.leave();
        return true;
    }

    bool value(Entry& out)
    {
        const int t = cur_.next_token();
        if (t == 'n')
            return cur_.read_literal("null");
        if (t == '"')
            return text(out.value.emplace());
        if (t != '{' || !cur_.enter())
            return false;
        bool first = true, more = false;
        if (!cur_.next_key(first, more) || !more || !cur_.read_string(key_) || !cur_.colon() || !text(out.value.emplace()))
            return false;
        const auto form = exact_form(key_, *out.value);
        if (!form || !cur_.next_key(first, more) || more)
            return false;
        out.form = *form;
        cur_.take();
        cur_.leave();
        return true;
    }

    // Room for as many entries as the list before had: a batch's changes mostly name the same
    // columns, and growing each short list by doubling would allocate and free for every change.
    bool entries(std::vector<Entry>& out, size_t& last_size)
    {
        out.reserve(last_size);
        if (!array([&] { return entry(out.emplace_back()); }))
            return false;
        last_size = out.size();
        return true;
    }

    // Texts and nulls; any other value is read only to be well formed, and gives no text.
    bool shown(std::vector<std::optional<ShownText>>& out)
    {
        const auto element = [&] {
            const int t = cur_.next_token();
            if (t == '"')
                return text(**out.emplace_back(std::in_place, std::in_place));
            if (t == 'n') {
                out.emplace_back(ShownText());
                return cur_.read_literal("null");
            }
            out.emplace_back();
            return skip();
        };
        return cur_.next_token() == '[' ? array(element) : skip();
    }

    // One change as an object tagged by its "kind"; the members its kind does not take are
    // read only to be well formed, as their parsed values would be skipped.
    bool change(Change& out)
    {
        std::string_view kind;
        bool given_kind = false, given_key = false, given_set = false, given_values = false, given_shown = false;
        std::vector<Entry> key, set, values;
        std::vector<std::optional<ShownText>> texts;
        const auto members = [&](std::string_view name) {
            if (name == "kind") {
                std::string tag;
                if (!once(given_kind) || !text(tag))
                    return false;
                const auto known = std::find(std::begin(kind_texts), std::end(kind_texts), tag);
                kind = known == std::end(kind_texts) ? std::string_view() : *known;
                return !kind.empty();
            }
            if (name == "key")
                return once(given_key) && entries(key, key_size_);
            if (name == "set")
                return once(given_set) && entries(set, set_size_);
            if (name == "values")
                return once(given_values) && entries(values, values_size_);
            if (name == "shown")
                return once(given_shown) && shown(texts);
            return skip();
        };
        if (!object(members))
            return false;
        if (kind == "update" && given_key && given_set)
            out = Update{std::move(key), std::move(set), std::move(texts)};
        else if (kind == "insert" && given_values)
            out = Insert{std::move(values)};
        else if (kind == "delete" && given_key)
            out = Delete{std::move(key)};
        else
            return false;
        return true;
    }

    bool read_changes(std::vector<Change>& out)
    {
        return array([&] { return change(out.emplace_back()); });
    }

    json::Cursor cur_;
    std::string key_;
    size_t key_size_ = 1, set_size_ = 1, values_size_ = 1;
};

}  // namespace

Result<Changes> Changes::from_value(const json::Value& v) { return json::read_value<Changes>(v, changes_spec); }

bool is_change_request(std::string_view op) { return op == "preview_changes" || op == "apply_changes"; }

std::optional<ChangeRequest> read_change_request(std::string_view text)
{
    ChangeRequest out;
    if (!ChangeRequestText(text).read(out))
        return std::nullopt;
    if (out.changes.definition)
        decode_texts(*out.changes.definition);
    return out;
}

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
