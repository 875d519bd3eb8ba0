// One SQL text sent as a simple query, its whole reply read on the caller's thread.
#pragma once

#include "pg/client.h"
#include "pg/client_error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovrin::pg {

using Row = std::vector<std::optional<std::string>>;

// The outcome of one simple query: the data rows of every statement in arrival order, and
// the transaction status it left.
struct SimpleOutcome {
    std::vector<Row> rows;
    char status = 'I';
};

// Whether the rows are kept: a batch whose rows nobody reads (the startup SQL, BEGIN, a
// wrap's SET) reads them past, so a server cannot make it hold them.
enum class Keep { rows,
                  nothing };

// Runs sql as one simple-query message and waits for all of it (the caller's thread).
// A COPY with the client is refused with CopyFail and reported; the session goes on.
ClientResult<SimpleOutcome> run_simple(Client& client, std::string_view sql, Keep keep = Keep::rows);

}  // namespace ovrin::pg
