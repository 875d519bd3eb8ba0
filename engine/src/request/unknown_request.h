// The refusal of a typed request whose kind the backend does not know.
#pragma once

#include "error/core_error.h"

#include <cstddef>
#include <string_view>

namespace ovrin::request {

// Of a kind longer than this the refusal names the beginning only: no kind is that long, and
// a text of any length must not come back whole.
inline constexpr size_t max_named_kind = 1000;

// REQUEST, "Unknown request " and the kind as received (cut after max_named_kind bytes).
CoreError unknown_request(std::string_view kind);

}  // namespace ovrin::request
