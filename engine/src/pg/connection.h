// The PostgreSQL backend as the engine functions see it. Every call blocks its caller
// until done; the protocol streams are driven on the runtime's workers.
#pragma once

#include "config/config.h"
#include "error/core_error.h"
#include "json/writer.h"
#include "request/changes.h"
#include "result/result_set.h"

#include <cstdint>
#include <memory>
#include <string_view>

namespace ovrin::pg {

class Connection;

Result<std::shared_ptr<Connection>> connect(const config::Config& config);
Result<std::unique_ptr<result::ResultSet>> query(Connection& conn, std::string_view sql, uint64_t max_rows);
// A table page: one SELECT, run in a read-only transaction; REQUEST when it is not one statement.
Result<std::unique_ptr<result::ResultSet>> query_page(Connection& conn, std::string_view select, uint64_t max_rows);
Result<json::Value> request(Connection& conn, std::string_view kind, const json::Value& req);
// Answers a change request (request::is_change_request) whose batch is already read, as
// request() answers it from the parsed request.
Result<json::Value> change_request(Connection& conn, std::string_view kind, const request::Changes& changes);
// Sends a cancel request for the call that runs on a separate connection; may run while a
// query is in progress. Waits at most a moment for it to reach the server: through a silent
// link it goes when the link answers again, unless a later call runs by then.
void cancel(Connection& conn);
// A call's failure as the user must see it: once the connection's SSH tunnel ended for a
// reason of its own (its server's host key changed), that reason in place of the connection
// it left closed; else the failure as it is.
CoreError through_tunnel(const Connection& conn, CoreError error);
// Says goodbye to the server (and the SSH server) and ends the session, also while another
// thread's call still waits on it (that call then fails with CLOSED); returns at once. The
// object is released by its owner.
void close(Connection& conn);

}  // namespace ovrin::pg
