// How a failure of the protocol client becomes the engine's error record.
#pragma once

#include "error/core_error.h"
#include "pg/client_error.h"

namespace ovrin::error {

// 57014 → CANCELLED; other server errors → QUERY with detail, hint and position lines;
// a closed connection → CLOSED; anything else → CONNECT with its causes after ": ".
CoreError from_postgres(const pg::ClientError& error);

}  // namespace ovrin::error
