// How a strict read names what it found and what it wanted: the wording of every
// "invalid type", "invalid value", "invalid length" and "unknown variant" refusal.
#pragma once

#include "json/writer.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ovrin::json {

std::string describe_unsigned(uint64_t n);               // integer `70000`
std::string describe_signed(int64_t n);                  // integer `-1`
std::string describe_integer(std::string_view written);  // integer `-99999999999999999999`, as written
std::string describe_float(double d);                    // floating point `5432.0`
std::string describe_string(std::string_view s);         // string "a\"b"
std::string describe_bool(bool b);                       // boolean `true`
std::string describe(const Value& v);                    // any parsed value; null, sequence and map included

// The shortest text that reads back as d, whole values with ".0", exponents as 1e300 and 1e-7.
std::string shortest_double(double d);

std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(size_t n, std::string_view expected);
std::string unknown_variant(std::string_view found, std::span<const std::string_view> variants);
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);

// "struct Config with 12 elements", "struct variant Change::Insert with 1 element".
std::string with_elements(std::string_view expecting, size_t n);

}  // namespace ovrin::json
