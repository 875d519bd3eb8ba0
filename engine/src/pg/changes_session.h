// The session side of saving row changes: batches over the simple-query protocol and
// single statements over the extended protocol, all on one client.
#pragma once

#include "pg/changes_requests.h"
#include "pg/client.h"

#include <memory>
#include <string_view>
#include <variant>

namespace ovrin::pg {

// Parse, Bind and Execute of the unnamed statement without parameters, then Sync.
std::string execute_message(std::string_view sql);

// Runs one statement alone and gives the count of its command completion (0 when none).
std::variant<uint64_t, ClientError> execute_statement(Client& client, std::string_view sql);

struct Session;

// Everything runs on this one session, even if the connection switches database meanwhile.
ChangeSession change_session(std::shared_ptr<Session> session);

}  // namespace ovrin::pg
