// Splits a script into statements: [start, end) byte ranges, ascending, non-overlapping.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

namespace ovrin::sql {

using Range = std::pair<size_t, size_t>;

std::vector<Range> split_statements(std::string_view script, bool postgres);

}  // namespace ovrin::sql
