/*
 * Fills a type-erased record from a RecordSpec field table along two paths. TextReader walks raw
 * text with a Cursor and fills fields as their tokens arrive, so its refusals carry positions. The
 * parsed-value functions walk a Value the reader has already built and refuse without a position.
 * Both paths accept the object form, matched by field name with unknown keys skipped, and the
 * array form, matched by index up to array_length(). Both then refuse any required field left
 * unset. The record is reached only through each Field's member, add and choose function pointers.
 */
#include "json/record.h"

#include "json/cursor.h"
#include "json/describe.h"

#include <limits>

namespace ovrin::json {

namespace {

// A linear search by exact name. index receives the field's position so callers can mark it given;
// on no match it returns null and index is left untouched.
const Field* find_field(const RecordSpec& spec, std::string_view key, size_t& index)
{
    for (size_t i = 0; i < spec.fields.size(); ++i) {
        if (spec.fields[i].name == key) {
            index = i;
            return &spec.fields[i];
        }
    }
    return nullptr;
}

// ---- text path -------------------------------------------------------------------

class TextReader {
public:
    // count_skipped_depth is handed to every skip_value call, for both unknown keys and custom
    // fields. It decides whether the nesting they skip counts towards the limit.
    TextReader(std::string_view text, bool count_skipped_depth) : cur_(text), count_skipped_(count_skipped_depth) {}

    Status read(const RecordSpec& spec, void* out)
    {
        // read_record and finish share the same cursor, so finish starts just past the record and
        // refuses anything but white space after it.
        if (read_record(spec, out) && cur_.finish())
            return ok_status();
        return CoreError::make(code::request, cur_.refusal());
    }

private:
    // The value here is not what the field takes: describe it and refuse just after it.
    bool refuse_found(std::string_view expected)
    {
        std::string found;
        if (!cur_.read_found(found))
            return false;
        return cur_.fail_here(invalid_type(found, expected));
    }

    bool read_record(const RecordSpec& spec, void* out)
    {
        // A record may be an object or an array. Any other token, such as a string or a number, is
        // described and refused as the wrong type for spec.expecting.
        const int t = cur_.next_token();
        if (t < 0)
            return cur_.fail_next("EOF while parsing a value");
        if (t == '{')
            return read_object(spec, out);
        if (t == '[')
            return read_array(spec, out);
        return refuse_found(spec.expecting);
    }

    bool read_object(const RecordSpec& spec, void* out)
    {
        if (!cur_.enter())
            return false;
        // given is indexed like spec.fields and serves both the duplicate check and the required
        // check.
        std::vector<bool> given(spec.fields.size());
        bool first = true;
        for (;;) {
            bool more = false;
            // more turns false at the closing brace, which is left in place for take() after the
            // loop.
            if (!cur_.next_key(first, more))
                return false;
            if (!more)
                break;
            std::string key;
            if (!cur_.read_string(key))
                return false;
            size_t i = 0;
            const Field* f = find_field(spec, key, i);
            if (!f) {
                // Unknown keys are accepted: their value is skipped unread, whatever its shape.
                if (!cur_.colon() || !cur_.skip_value(count_skipped_))
                    return false;
                continue;
            }
            // The duplicate check runs before the colon, so the refusal points just after the
            // repeated key. The first value has already been written into the record by then.
            if (given[i])
                return cur_.fail_here(duplicate_field(f->name));
            if (!cur_.colon() || !read_field(*f, out))
                return false;
            given[i] = true;
        }
        // The '}' is consumed and the level left before the required check, so a missing-field
        // refusal points just past the closing brace.
        cur_.take();
        cur_.leave();
        // Required fields are checked in table order, so the refusal names the first absent field
        // in the table, not in the text.
        for (size_t i = 0; i < spec.fields.size(); ++i)
            if (spec.fields[i].required && !given[i])
                return cur_.fail_here(missing_field(spec.fields[i].name));
        return true;
    }

    bool read_array(const RecordSpec& spec, void* out)
    {
        if (!cur_.enter())
            return false;
        bool first = true;
        bool more = true;
        // n counts only positional fields; any element beyond them is refused after the loop
        // instead of being read.
        const size_t n = spec.array_length();
        for (size_t i = 0; i < n; ++i) {
            // Once the array has closed, more stays false and no further token is read. Each
            // remaining field is then left as constructed if it is optional, or refused if it is
            // required.
            if (more && !cur_.next_element(first, more))
                return false;
            if (more) {
                if (!read_field(spec.fields[i], out))
                    return false;
            } else if (spec.fields[i].required) {
                cur_.take();
                cur_.leave();
                // i is how many elements were found. For example, with two required fields and the
                // text [1], this reports length 1 against 2 elements.
                return cur_.fail_here(invalid_length(i, with_elements(spec.expecting, n)));
            }
        }
        // All n positions are done, so the next token must close the array. For n = 2, [1,2,] is
        // refused as a trailing comma and [1,2,3] as trailing characters.
        const int t = cur_.next_token();
        if (t == ']') {
            cur_.take();
            cur_.leave();
            return true;
        }
        if (t < 0)
            return cur_.fail_next("EOF while parsing a list");
        if (t == ',') {
            cur_.take();
            return cur_.fail_next(cur_.next_token() == ']' ? "trailing comma" : "trailing characters");
        }
        return cur_.fail_next("trailing characters");
    }

    bool read_text(std::string& out, std::string_view expected)
    {
        const int t = cur_.next_token();
        if (t < 0)
            return cur_.fail_next("EOF while parsing a value");
        if (t != '"')
            return refuse_found(expected);
        return cur_.read_string(out);
    }

    // Splits the number by its kind. A non-negative integer above max (70000 for u16) and any
    // negative integer are wrong values. A float such as 5.0 is the wrong type. A token that
    // cannot start a number is described by refuse_found.
    bool read_unsigned(uint64_t& out, uint64_t max, std::string_view expected)
    {
        const int t = cur_.next_token();
        if (t < 0)
            return cur_.fail_next("EOF while parsing a value");
        if (t != '-' && (t < '0' || t > '9'))
            return refuse_found(expected);
        Number n;
        if (!cur_.read_number(n))
            return false;
        switch (n.kind) {
        case Number::Kind::non_negative:
            if (n.non_negative > max)
                return cur_.fail_here(invalid_value(describe(n), expected));
            out = n.non_negative;
            return true;
        case Number::Kind::negative: return cur_.fail_here(invalid_value(describe(n), expected));
        case Number::Kind::floating: break;
        }
        return cur_.fail_here(invalid_type(describe(n), expected));
    }

    // A variant is its text, or an object of one member: the text and null.
    bool read_enumeration(const Field& f, void* out)
    {
        // Matches the text exactly against the variants in their order and stores the matching
        // index through f.choose. Unknown text is refused with the list of all variants.
        const auto choose = [&](const std::string& text) {
            for (size_t v = 0; v < f.variants.size(); ++v) {
                if (f.variants[v] == text) {
                    f.choose(out, v);
                    return true;
                }
            }
            return cur_.fail_here(unknown_variant(text, f.variants));
        };
        int t = cur_.next_token();
        if (t < 0)
            return cur_.fail_next("EOF while parsing a value");
        std::string text;
        if (t == '"')
            return cur_.read_string(text) && choose(text);
        // Only a string or an object can name a variant; any other token gets the generic
        // "expected value" at the next token.
        if (t != '{')
            return cur_.fail_next("expected value");
        if (!cur_.enter())
            return false;
        t = cur_.next_token();
        if (t < 0)
            return cur_.fail_next("EOF while parsing a value");
        if (t != '"')
            return refuse_found("variant identifier");
        // The object form must be exactly {"Name": null}. The name is matched before the colon is
        // checked, so an unknown name is refused first.
        if (!cur_.read_string(text) || !choose(text) || !cur_.colon())
            return false;
        t = cur_.next_token();
        if (t < 0)
            return cur_.fail_next("EOF while parsing a value");
        if (t != 'n')
            return refuse_found("unit");
        if (!cur_.read_literal("null"))
            return false;
        // The level is left before the closing brace is looked for; a second member ends in
        // "expected value" and is not read.
        cur_.leave();
        t = cur_.next_token();
        if (t == '}') {
            cur_.take();
            return true;
        }
        return cur_.fail_here(t < 0 ? "EOF while parsing an object" : "expected value");
    }

    // A JSON array, each element read by `element`.
    template <class Element>
    bool read_sequence(Element element)
    {
        // The elements loop calls the callback for each element until it meets ']'. The callback
        // reports failure by returning false.
        const int t = cur_.next_token();
        if (t < 0)
            return cur_.fail_next("EOF while parsing a value");
        if (t != '[')
            return refuse_found("a sequence");
        return cur_.enter() && cur_.elements(element);
    }

    bool read_records(const Field& f, void* out)
    {
        // f.add appends a fresh nested record before that element is read, so an element that
        // fails stays appended.
        return read_sequence([&] { return read_record(*f.nested, f.add(out)); });
    }

    bool read_field(const Field& f, void* out)
    {
        switch (f.kind) {
        case FieldKind::text: return read_text(*static_cast<std::string*>(f.member(out)), "a string");
        case FieldKind::optional_text: {
            auto& member = *static_cast<std::optional<std::string>*>(f.member(out));
            // null clears the optional. Anything else must be a string: emplace first resets the
            // member to an empty string, then it is read.
            if (cur_.next_token() == 'n') {
                member.reset();
                return cur_.read_literal("null");
            }
            return read_text(member.emplace(), "a string");
        }
        case FieldKind::boolean: {
            const int t = cur_.next_token();
            if (t < 0)
                return cur_.fail_next("EOF while parsing a value");
            if (t != 't' && t != 'f')
                return refuse_found("a boolean");
            *static_cast<bool*>(f.member(out)) = t == 't';
            return cur_.read_literal(t == 't' ? "true" : "false");
        }
        case FieldKind::u16: {
            uint64_t n = 0;
            if (!read_unsigned(n, std::numeric_limits<uint16_t>::max(), "u16"))
                return false;
            *static_cast<uint16_t*>(f.member(out)) = static_cast<uint16_t>(n);
            return true;
        }
        case FieldKind::u64:
            return read_unsigned(*static_cast<uint64_t*>(f.member(out)), std::numeric_limits<uint64_t>::max(), "u64");
        case FieldKind::enumeration: return read_enumeration(f, out);
        case FieldKind::record:
            // null leaves the nested record untouched. Any other value first gets a fresh one
            // emplaced through f.add, then read into it.
            if (cur_.next_token() == 'n')
                return cur_.read_literal("null");
            return read_record(*f.nested, f.add(out));
        case FieldKind::records: return read_records(f, out);
        case FieldKind::custom: break;
        }
        // Custom fields read parsed values only; on text they are skipped.
        return cur_.skip_value(count_skipped_);
    }

    Cursor cur_;
    bool count_skipped_;
};

// ---- parsed-value path -----------------------------------------------------------

Status read_value_field(const Field& f, const Value& v, void* out);

Status read_unsigned_value(const Value& v, uint64_t max, std::string_view expected, uint64_t& out)
{
    // Accepts unsigned values and signed ones that are not negative. A negative integer is a wrong
    // value, for example -1 for u16. Any other type, floats included, is a wrong type.
    if (v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0)) {
        const uint64_t n = v.is_number_unsigned() ? v.get<uint64_t>() : static_cast<uint64_t>(v.get<int64_t>());
        if (n > max)
            return refusal(invalid_value(describe_unsigned(n), expected));
        out = n;
        return ok_status();
    }
    if (v.is_number_integer())
        return refusal(invalid_value(describe(v), expected));
    return refusal(invalid_type(describe(v), expected));
}

// Accepts "Name" or {"Name": null}. An object of any other size is refused as a map before its key
// is looked at. The name is matched first, so an unknown name is refused even when its value is
// not null.
Status read_enumeration_value(const Field& f, const Value& v, void* out)
{
    const Value* unit = nullptr;
    const std::string* text = nullptr;
    if (v.is_string()) {
        text = &v.get_ref<const std::string&>();
    } else if (v.is_object()) {
        if (v.size() != 1)
            return refusal(invalid_value("map", "map with a single key"));
        text = &v.begin().key();
        unit = &v.begin().value();
    } else {
        return refusal(invalid_type(describe(v), "string or map"));
    }
    for (size_t i = 0; i < f.variants.size(); ++i) {
        if (f.variants[i] != *text)
            continue;
        if (unit && !unit->is_null())
            return refusal(invalid_type(describe(*unit), "unit"));
        f.choose(out, i);
        return ok_status();
    }
    return refusal(unknown_variant(*text, f.variants));
}

Status read_value_field(const Field& f, const Value& v, void* out)
{
    switch (f.kind) {
    case FieldKind::text:
        if (!v.is_string())
            return refusal(invalid_type(describe(v), "a string"));
        *static_cast<std::string*>(f.member(out)) = v.get<std::string>();
        return ok_status();
    case FieldKind::optional_text: {
        auto& member = *static_cast<std::optional<std::string>*>(f.member(out));
        if (v.is_null()) {
            member.reset();
        } else if (v.is_string()) {
            member = v.get<std::string>();
        } else {
            return refusal(invalid_type(describe(v), "a string"));
        }
        return ok_status();
    }
    case FieldKind::boolean:
        if (!v.is_boolean())
            return refusal(invalid_type(describe(v), "a boolean"));
        *static_cast<bool*>(f.member(out)) = v.get<bool>();
        return ok_status();
    case FieldKind::u16: {
        uint64_t n = 0;
        if (Status read = read_unsigned_value(v, std::numeric_limits<uint16_t>::max(), "u16", n); !read)
            return read;
        *static_cast<uint16_t*>(f.member(out)) = static_cast<uint16_t>(n);
        return ok_status();
    }
    case FieldKind::u64:
        return read_unsigned_value(v, std::numeric_limits<uint64_t>::max(), "u64",
                                   *static_cast<uint64_t*>(f.member(out)));
    case FieldKind::enumeration: return read_enumeration_value(f, v, out);
    case FieldKind::record:
        // null leaves the nested record untouched and f.add is not called.
        if (v.is_null())
            return ok_status();
        return read_record_value(v, *f.nested, f.add(out));
    case FieldKind::records:
        if (!v.is_array())
            return refusal(invalid_type(describe(v), "a sequence"));
        // Each element is appended through f.add and read in turn. The first one that fails stops
        // the list, and the earlier ones stay appended.
        for (const auto& e : v)
            if (Status read = read_record_value(e, *f.nested, f.add(out)); !read)
                return read;
        return ok_status();
    // Custom fields hand the whole value to their reader, which either fills the member or returns
    // its own refusal.
    case FieldKind::custom: return f.read_value(f.member(out), v);
    }
    return ok_status();
}

}  // namespace

Status read_record_text(std::string_view text, const RecordSpec& spec, void* out, bool count_skipped_depth)
{
    // Each call builds a new TextReader, so the cursor state lasts for this one text only.
    return TextReader(text, count_skipped_depth).read(spec, out);
}

Status read_record_elements(std::span<const Value> elements, const RecordSpec& spec, void* out,
                            SpareElements spare)
{
    // Positional fields take elements by index. A required field with no element refuses with the
    // count found, for example 1 element against n = 3. Optional fields past the end keep their
    // constructed values.
    const size_t n = spec.array_length();
    for (size_t i = 0; i < n; ++i) {
        const Field& f = spec.fields[i];
        if (i < elements.size()) {
            if (Status read = read_value_field(f, elements[i], out); !read)
                return read;
        } else if (f.required) {
            return refusal(invalid_length(i, with_elements(spec.expecting, n)));
        }
    }
    // Extra elements are refused only after every positional field has been read, so a field's own
    // refusal comes first. For example, 3 elements with n = 2 report length 3, with the wording
    // chosen by spare.
    if (elements.size() <= n)
        return ok_status();
    if (spare == SpareElements::fewer_in_array)
        return refusal(invalid_length(elements.size(), "fewer elements in array"));
    return refusal(invalid_length(elements.size(), std::to_string(n) + (n == 1 ? " element in sequence" : " elements in sequence")));
}

Status read_record_value(const Value& v, const RecordSpec& spec, void* out)
{
    if (v.is_array()) {
        const auto& elements = v.get_ref<const Value::array_t&>();
        // A parsed array in the record's place always uses the "fewer elements in array" wording.
        return read_record_elements(elements, spec, out, SpareElements::fewer_in_array);
    }
    if (!v.is_object())
        return refusal(invalid_type(describe(v), spec.expecting));
    // Keys that match no field are skipped; a matching one is read at once, and given marks it for
    // the required check.
    std::vector<bool> given(spec.fields.size());
    // Members come in byte order of their keys, so the first refused one in that order wins.
    for (const auto& [key, value] : v.items()) {
        size_t i = 0;
        const Field* f = find_field(spec, key, i);
        if (!f)
            continue;
        if (Status read = read_value_field(*f, value, out); !read)
            return read;
        given[i] = true;
    }
    // Required fields are checked in table order, so the first absent one in the table is named.
    for (size_t i = 0; i < spec.fields.size(); ++i)
        if (spec.fields[i].required && !given[i])
            return refusal(missing_field(spec.fields[i].name));
    return ok_status();
}

}  // namespace ovrin::json
