// The settings the server reports (ParameterStatus) at the login and whenever one of them
// changes, e.g. client_encoding by a SET of the user's: the values the session runs under now.
// The driver's thread writes them before it hands over the ReadyForQuery that ends the
// statement that changed them, so a caller that has its reply reads the value it left. The
// server reports a setting only when it differs from what it last reported, so a count of
// its reports tells a change that a later reply of the same call undid (a rollback).
#pragma once

#include "pg/client_error.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace ovrin::pg {

// A server reports a score of settings, and an extension may add a few of its own; past
// these it is not reporting settings but filling our memory.
inline constexpr size_t max_parameter_names = 100;
inline constexpr size_t max_parameter_bytes = 4u << 20;  // names and values together

class ServerParameters {
public:
    // Takes one ParameterStatus body (a name and a value, each ending in NUL). A protocol
    // error, and nothing taken, when it is malformed or would keep more than the bounds above.
    ClientStatus take(std::string_view body);
    // The value last reported, or "" when none was.
    std::string get(std::string_view name) const;

    struct Reported {
        std::string value;     // "" when none was reported
        std::string previous;  // the value before it, "" when there was none
        uint64_t times = 0;    // how many reports there were
    };
    Reported reported(std::string_view name) const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, Reported, std::less<>> values_;  // guarded by mutex_
    size_t bytes_ = 0;                                     // guarded by mutex_
};

}  // namespace ovrin::pg
