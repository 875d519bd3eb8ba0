// How a failure of the protocol client becomes the engine's error record.
#pragma once

#include "error/core_error.h"
#include "pg/client_error.h"

namespace ovrin::error {

// 57014 → CANCELLED when the user asked for a cancel (cancel_asked); other server errors,
// and a 57014 nobody asked for (a statement_timeout, the server shutting down), → QUERY with
// the server's message and detail, hint and position lines; a closed connection → CLOSED;
// anything else → CONNECT with its causes after ": ".
CoreError from_postgres(const pg::ClientError& error, bool cancel_asked);

}  // namespace ovrin::error
