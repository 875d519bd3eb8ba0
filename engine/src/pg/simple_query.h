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
// Reads the reply of sql sent as one simple-query message among others (Client::send).
ClientResult<SimpleOutcome> read_simple(Client& client, ReplyReader& reader, std::string_view sql, Keep keep);
// Sends each text as a simple-query message of its own, all in one write, and reads their
// replies in turn: each ends with a ReadyForQuery of its own. The rows of the text at `kept`
// are kept, no others.
std::vector<ClientResult<SimpleOutcome>> run_each(Client& client, const std::vector<std::string_view>& texts,
                                                  size_t kept);

}  // namespace ovrin::pg
