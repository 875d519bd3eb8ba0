// A failure of the protocol client, before error::from_postgres turns it into a record.
#pragma once

#include "error/core_error.h"
#include "pg/protocol.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ovrin::pg {

struct ClientError {
    // internal: the client itself failed (out of memory), not the server or the link.
    enum class Kind { server,
                      closed,
                      other,
                      internal };
    Kind kind = Kind::other;
    wire::ServerError server;         // Kind::server
    std::string text;                 // Kind::other and Kind::internal
    std::vector<std::string> causes;  // Kind::other, outermost first

    static ClientError closed() { return {Kind::closed, {}, {}, {}}; }
    static ClientError other(std::string text, std::vector<std::string> causes = {})
    {
        return {Kind::other, {}, std::move(text), std::move(causes)};
    }
    static ClientError internal(std::string text) { return {Kind::internal, {}, std::move(text), {}}; }
};

// A value or the client's failure, before it becomes an error record.
template <class T>
using ClientResult = Result<T, ClientError>;
// Nothing, or the client's failure.
using ClientStatus = ClientResult<Unit>;
inline ClientStatus ok_client_status() { return Unit{}; }

// The server broke the protocol; what says how.
inline ClientError protocol_error(std::string what) { return ClientError::other("protocol error: " + std::move(what)); }

// Text for a COPY with the client, which we do not carry.
inline constexpr std::string_view copy_refused = "COPY FROM STDIN and COPY TO STDOUT are not supported";

}  // namespace ovrin::pg
