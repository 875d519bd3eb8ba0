// Strict reading of request records from a field table: one reader for the object form
// ({"key": value}) and the array form ([value, ...]), from text with positions or from an
// already parsed value without them. A record type describes its fields once, here:
//
//   constexpr json::Field order_fields[] = {
//       json::text<&Order::column>("column", json::required),
//       json::boolean<&Order::descending>("descending")};
//   constexpr json::RecordSpec order_spec{"struct Order", order_fields};
//
// A field left out keeps the value the record was constructed with.
#pragma once

#include "error/core_error.h"
#include "json/writer.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace ovrin::json {

enum class FieldKind { text,
                       optional_text,
                       boolean,
                       u16,
                       u64,
                       enumeration,
                       record,
                       records,
                       custom };

struct RecordSpec;

// Reads an already parsed value into a member, or refuses it (see refusal()).
using ValueReader = Status (*)(void* member, const Value& v);

struct Field {
    std::string_view name;
    FieldKind kind;
    bool required = false;
    void* (*member)(void* record) = nullptr;                 // the member to fill
    void* (*add)(void* record) = nullptr;                    // record: the emplaced nested one; records: a new element
    void (*choose)(void* record, size_t variant) = nullptr;  // enumeration
    std::span<const std::string_view> variants{};            // enumeration texts, in the enum's order
    const RecordSpec* nested = nullptr;                      // record, records
    ValueReader read_value = nullptr;                        // custom (parsed values only)
};

struct RecordSpec {
    std::string_view expecting;  // "struct Config": named in refusals
    std::span<const Field> fields;
    // How many leading fields the array form holds; later ones are read from an object only,
    // so a field added to a record leaves its array form as it was.
    size_t positional = SIZE_MAX;
    size_t array_length() const { return std::min(positional, fields.size()); }
};

inline constexpr bool required = true;

namespace detail {
template <class>
struct member_of;
template <class C, class T>
struct member_of<T C::*> {
    using record = C;
    using type = T;
};
template <auto M>
using record_of = typename member_of<decltype(M)>::record;
template <auto M>
using type_of = typename member_of<decltype(M)>::type;

template <auto M>
void* member_at(void* r)
{
    return &(static_cast<record_of<M>*>(r)->*M);
}
template <auto M>
void* emplace_at(void* r)
{
    return &(static_cast<record_of<M>*>(r)->*M).emplace();
}
template <auto M>
void* append_at(void* r)
{
    return &(static_cast<record_of<M>*>(r)->*M).emplace_back();
}
template <auto M>
void choose_at(void* r, size_t i)
{
    static_cast<record_of<M>*>(r)->*M = static_cast<type_of<M>>(i);
}
}  // namespace detail

template <auto M>
constexpr Field text(std::string_view name, bool is_required = false)
{
    static_assert(std::is_same_v<detail::type_of<M>, std::string>);
    return {.name = name, .kind = FieldKind::text, .required = is_required, .member = &detail::member_at<M>};
}
template <auto M>
constexpr Field optional_text(std::string_view name)
{
    static_assert(std::is_same_v<detail::type_of<M>, std::optional<std::string>>);
    return {.name = name, .kind = FieldKind::optional_text, .member = &detail::member_at<M>};
}
template <auto M>
constexpr Field boolean(std::string_view name)
{
    static_assert(std::is_same_v<detail::type_of<M>, bool>);
    return {.name = name, .kind = FieldKind::boolean, .member = &detail::member_at<M>};
}
template <auto M>
constexpr Field u16(std::string_view name)
{
    static_assert(std::is_same_v<detail::type_of<M>, uint16_t>);
    return {.name = name, .kind = FieldKind::u16, .member = &detail::member_at<M>};
}
template <auto M>
constexpr Field u64(std::string_view name)
{
    static_assert(std::is_same_v<detail::type_of<M>, uint64_t>);
    return {.name = name, .kind = FieldKind::u64, .member = &detail::member_at<M>};
}
// The enum's values must be 0, 1, ... in the order of the texts.
template <auto M>
constexpr Field enumeration(std::string_view name, std::span<const std::string_view> texts, bool is_required = false)
{
    static_assert(std::is_enum_v<detail::type_of<M>>);
    return {.name = name,
            .kind = FieldKind::enumeration,
            .required = is_required,
            .choose = &detail::choose_at<M>,
            .variants = texts};
}
// An optional nested record: null or left out means none.
template <auto M>
constexpr Field record(std::string_view name, const RecordSpec& spec)
{
    return {.name = name, .kind = FieldKind::record, .add = &detail::emplace_at<M>, .nested = &spec};
}
// A list of records.
template <auto M>
constexpr Field records(std::string_view name, const RecordSpec& spec)
{
    return {.name = name, .kind = FieldKind::records, .add = &detail::append_at<M>, .nested = &spec};
}
template <auto M>
constexpr Field custom(std::string_view name, ValueReader reader, bool is_required = false)
{
    return {.name = name,
            .kind = FieldKind::custom,
            .required = is_required,
            .member = &detail::member_at<M>,
            .read_value = reader};
}

// Text path: the whole text is one record; only white space may follow. Skipped values
// count towards the nesting limit when count_skipped_depth is set. A refusal is a
// REQUEST error whose message ends with the position.
Status read_record_text(std::string_view text, const RecordSpec& spec, void* out, bool count_skipped_depth);

// How an array form with elements to spare is refused on the parsed-value path.
enum class SpareElements {
    fewer_in_array,     // "invalid length 9, expected fewer elements in array"
    count_in_sequence,  // "invalid length 3, expected 2 elements in sequence"
};

// A refusal of the parsed-value path: a REQUEST error with the refusal text, without position.
inline Status refusal(std::string text)
{
    return CoreError::make(code::request, std::move(text));
}

// Parsed-value path.
Status read_record_value(const Value& v, const RecordSpec& spec, void* out);
// The array form's elements alone, as for a tagged variant whose tag came first.
Status read_record_elements(std::span<const Value> elements, const RecordSpec& spec, void* out, SpareElements spare);

template <class T>
Result<T> read_text(std::string_view text, const RecordSpec& spec, bool count_skipped_depth)
{
    T out{};
    Status s = read_record_text(text, spec, &out, count_skipped_depth);
    if (!s)
        return std::move(s).error();
    return out;
}

template <class T>
Result<T> read_value(const Value& v, const RecordSpec& spec)
{
    T out{};
    if (Status read = read_record_value(v, spec, &out); !read)
        return std::move(read).error();
    return out;
}

}  // namespace ovrin::json
