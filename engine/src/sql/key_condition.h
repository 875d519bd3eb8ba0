// The condition that picks one row by its key in UPDATE and DELETE.
#pragma once

#include "request/changes.h"

#include <string>
#include <vector>

namespace ovrin::sql {

// One term per entry ("col" = 'v', "col" IS NULL, rowid = 'v', tableoid = 'v'), joined with
// " AND "; on SQLite a text also compares its bytes ("col" = 'v' AND "col" = 'v' COLLATE
// BINARY). The empty text for no entries, which the callers refuse before asking.
std::string key_condition(const std::vector<request::Entry>& key, bool postgres);

}  // namespace ovrin::sql
