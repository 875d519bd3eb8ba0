// Writing JSON the way the engine hands it out: compact, object members in ascending
// byte order of their keys, only valid UTF-8: every string in the byte-code form of
// utf8/byte_codes.h, so a name or message holding bytes that are not UTF-8 keeps them. Only
// running out of memory can throw.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace ovrin::json {

// std::map keeps members in byte order of their keys, which is the order we must write.
using Value = nlohmann::json;

// Compact text of v, its strings byte-coded.
std::string write(const Value& v);

// Appends s byte-coded as a JSON string literal (quotes included) to out.
void append_string(std::string& out, std::string_view s);

// Shortest text that reads back as d, always with a fraction or an exponent (5.0, 0.25, 1e300).
std::string format_double(double d);

bool is_valid_utf8(std::string_view s);

}  // namespace ovrin::json
