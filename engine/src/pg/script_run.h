// A script's reply turned into the result store on the caller's thread, and the
// one-statement description that types its columns.
#pragma once

#include "pg/client_error.h"
#include "pg/protocol.h"
#include "result/result_set.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovrin::pg {

// The statement's first word in upper case after white space and leading comments, or "".
std::string verb(std::string_view statement);

// int2, int4, int8, float4, float8, numeric, money, oid.
bool is_numeric_type(std::string_view type_name);

// The reply of the whole script sent as one simple query.
class ScriptRun {
public:
    ScriptRun(std::vector<std::string> keywords, uint64_t max_rows);

    // false when the message breaks the protocol; protocol_error() then says how.
    bool feed(const wire::Frame& frame);
    const std::string& protocol_error() const { return protocol_error_; }

    // Ok, or the server's first error, or the refusal of a COPY with the client.
    const ClientStatus& status() const { return status_; }
    // The keyword of the statement meant to end a transaction (COMMIT, END, PREPARE) that
    // the server answered with ROLLBACK because the transaction had failed; "" when none was.
    const std::string& rolled_back() const { return rolled_back_; }
    // The last finished result set (an empty one when no statement returned rows), with
    // messages and affected filled in.
    std::unique_ptr<result::ResultSet> finish();

private:
    bool fail(std::string what);
    // Appends one DataRow's cells to the open set; false when the row is malformed.
    bool take_row(std::string_view body);

    std::vector<std::string> keywords_;
    uint64_t max_rows_;
    std::unique_ptr<result::ResultSet> open_;
    std::unique_ptr<result::ResultSet> finished_;
    std::vector<std::string> messages_;
    std::optional<uint64_t> affected_;
    size_t completions_ = 0;
    ClientStatus status_ = ok_client_status();
    std::string rolled_back_;
    std::string protocol_error_;
};

// The reply of Parse + Describe + Sync for the only statement.
class Describe {
public:
    bool feed(const wire::Frame& frame);
    const std::string& protocol_error() const { return protocol_error_; }
    const std::optional<std::vector<wire::Field>>& columns() const { return columns_; }
    // Ok, or the server's error.
    const ClientStatus& status() const { return status_; }

private:
    std::optional<std::vector<wire::Field>> columns_;
    ClientStatus status_ = ok_client_status();
    std::string protocol_error_;
};

}  // namespace ovrin::pg
