// Saving row changes on a SQLite connection: the save's transaction, which holds the
// connection lock from BEGIN to its end.
#pragma once

#include "changes/runner.h"
#include "error/core_error.h"
#include "sqlite/database.h"
#include "sqlite/statement.h"

#include <map>
#include <mutex>
#include <string>

namespace ovrin::sqlite {

// A rollback that could not run leaves the connection refusing everything else until a
// later one does (finish_failed_rollback).
class ChangeRunner final : public changes::Runner {
public:
    explicit ChangeRunner(Connection& conn) : conn_(conn) {}

    Status begin() override;
    Result<uint64_t> execute(const std::string& statement) override;
    Result<std::vector<std::optional<std::string>>> select(const std::string& statement) override;
    Status rewind() override;
    Status commit() override;
    CoreError roll_back(CoreError failure) override;

private:
    // One statement of the save, unless a cancel came first; a text without one is refused.
    Result<Prepared> prepare(const std::string& statement);

    Connection& conn_;
    std::unique_lock<std::mutex> lock_;  // of conn_, from begin() on
    // The save's statements by their shape (bound_statement.h), each prepared once.
    std::map<std::string, Statement> prepared_;
};

// Ends a transaction of a save whose ROLLBACK could not run, before anything else runs on
// the connection (the caller holds its lock); an error while it is still open.
Status finish_failed_rollback(Connection& conn);

}  // namespace ovrin::sqlite
