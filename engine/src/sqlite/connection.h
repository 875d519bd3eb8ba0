// The SQLite backend as the engine functions see it.
#pragma once

#include "config/config.h"
#include "error/core_error.h"
#include "json/writer.h"
#include "request/changes.h"
#include "request/query_request.h"
#include "result/result_set.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace ovrin::sqlite {

class Connection;

Result<std::shared_ptr<Connection>> open(const config::Config& config);
// Runs the script statement after statement on the calling thread.
Result<std::unique_ptr<result::ResultSet>> query(Connection& conn, std::string_view sql, uint64_t max_rows);
// A table page of the browse, its SELECT written for the table's columns (sql::browse_select):
// one statement that cannot write, else nothing runs. The result carries the table's
// "definition" as the page read it. With `classes_at`, the page holds its cells' storage
// classes as a column of its own at that position (the statement's columns from there on;
// sql::classes_column).
Result<std::unique_ptr<result::ResultSet>> query_page(Connection& conn, const request::Browse& browse, uint64_t max_rows,
                                                      std::optional<size_t> classes_at);
// Answers a typed request; req is the whole parsed request object, "op" included.
Result<json::Value> request(Connection& conn, std::string_view kind, const json::Value& req);
// Answers a change request (request::is_change_request) whose batch is already read, as
// request() answers it from the parsed request.
Result<json::Value> change_request(Connection& conn, std::string_view kind, const request::Changes& changes);
// Safe from another thread while a query holds the connection; never waits for it.
void interrupt(Connection& conn);

}  // namespace ovrin::sqlite
