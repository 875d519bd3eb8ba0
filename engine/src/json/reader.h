// The strict JSON reader. Its refusal texts and their " at line L column C" positions
// are part of the engine's contract: callers show them to the user unchanged.
#pragma once

#include "error/core_error.h"
#include "json/writer.h"

#include <string_view>

namespace ovrin::json {

class Cursor;

// Reads one whole text as any JSON value (nesting up to 127 levels, only white space
// after it). A refusal is a REQUEST error whose message ends with the position.
// Repeated object keys keep the last value.
Result<Value> parse(std::string_view text);
// Reads the value that starts at the cursor as parse() reads it, nesting counted on from the
// cursor's depth; false with the cursor's refusal set.
bool read_value(Cursor& cur, Value& out);

}  // namespace ovrin::json
