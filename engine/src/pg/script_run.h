// A script's reply turned into the result store on the caller's thread, and the
// one-statement description that types its columns.
#pragma once

#include "pg/client_error.h"
#include "pg/protocol.h"
#include "pg/reply_rules.h"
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
    // most_completions: how many statements the script's text can hold
    // (ReplyRules::most_statements).
    ScriptRun(std::vector<std::string> keywords, uint64_t max_rows, size_t most_completions);

    // false when the message breaks the protocol; protocol_error() then says how.
    bool feed(const wire::Frame& frame);
    const std::string& protocol_error() const { return rules_.why(); }

    // Ok, or the server's first error, or the refusal of a COPY with the client.
    const ClientStatus& status() const { return rules_.status(); }
    // The keyword of the statement meant to end a transaction (COMMIT, END, PREPARE) that
    // the server answered with ROLLBACK because the transaction had failed; "" when none was.
    const std::string& rolled_back() const { return rolled_back_; }
    // The last finished result set (an empty one when no statement returned rows), with
    // messages and affected filled in.
    std::unique_ptr<result::ResultSet> finish();

private:
    std::vector<std::string> keywords_;
    uint64_t max_rows_;
    ReplyRules rules_;
    std::unique_ptr<result::ResultSet> open_;
    std::unique_ptr<result::ResultSet> finished_;
    std::vector<std::string> messages_;
    std::optional<uint64_t> affected_;
    size_t completions_ = 0;
    std::string rolled_back_;
};

// The reply of Parse + Describe + Sync for the only statement.
class Describe {
public:
    bool feed(const wire::Frame& frame);
    const std::string& protocol_error() const { return rules_.why(); }
    const std::optional<std::vector<wire::Field>>& columns() const { return columns_; }
    // Ok, or the server's error.
    const ClientStatus& status() const { return rules_.status(); }

private:
    ReplyRules rules_{Flow::describe, 0};
    std::optional<std::vector<wire::Field>> columns_;
};

}  // namespace ovrin::pg
