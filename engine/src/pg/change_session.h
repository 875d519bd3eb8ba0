// The session side of saving row changes: batches over the simple-query protocol and
// single statements over the extended protocol, all on one client.
#pragma once

#include "pg/change_runner.h"
#include "pg/client.h"
#include "pg/client_error.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovrin::pg {

// Runs one statement alone over the extended protocol (no parameters, nothing prepared
// by name) and gives the count of its command completion (0 when none); the first cell of
// each row it returns goes to first_column when given. Settings, when given, go ahead of it
// as a simple query in the same write; their failure is the one given.
ClientResult<uint64_t> execute_statement(Client& client, std::string_view sql,
                                         std::vector<std::optional<std::string>>* first_column = nullptr,
                                         std::string_view settings = {});

struct Session;

// Everything runs on this one session, even if the connection switches database meanwhile.
// A statement whose wait for a lock ran out (lock_timeout) fails with
// changes::lock_wait_refused(). Each statement runs under the save's settings set again
// (text_formats.h); one during which client_encoding changed (a trigger) fails, and the
// encoding is set back.
ChangeSession change_session(std::shared_ptr<Session> session);

}  // namespace ovrin::pg
