// The statements that save a batch of row changes.
#pragma once

#include "error/core_error.h"
#include "request/changes.h"

#include <string>
#include <vector>

namespace ovrin::sql {

// One statement per change (an update with nothing to set gives none); the first change
// that cannot become SQL fails the whole batch with QUERY.
Result<std::vector<std::string>> change_statement(const request::Changes& changes, bool postgres);

}  // namespace ovrin::sql
