// Writing JSON the way the engine hands it out: compact, object members in ascending
// byte order of their keys, only valid UTF-8. Only running out of memory can throw.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace ovrin::json {

// std::map keeps members in byte order of their keys, which is the order we must write.
using Value = nlohmann::json;

// Compact text of v; invalid UTF-8 inside strings becomes U+FFFD.
std::string write(const Value& v);

// Appends s as a JSON string literal (quotes included) to out; invalid UTF-8 becomes U+FFFD.
void append_string(std::string& out, std::string_view s);

// Shortest text that reads back as d, always with a fraction or an exponent (5.0, 0.25, 1e300).
std::string format_double(double d);

// s with every invalid UTF-8 sequence replaced by U+FFFD.
std::string valid_utf8(std::string_view s);
bool is_valid_utf8(std::string_view s);

}  // namespace ovrin::json
