// The PostgreSQL servers of tests/fixtures/postgres.fixture, read from the environment.
#pragma once

#include "config/config.h"
#include "result/result_set.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace pgtest {

// Returns an empty string for a variable that is unset, so callers cannot tell unset from set to
// empty.
inline std::string env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Only the port variable decides whether a server is there; host, database and users are not
// checked.
inline bool have_server() { return !env("OVRIN_PG_PORT").empty(); }

// GTEST_SKIP returns from the enclosing function, so in SetUp nothing after the macro runs when no
// server is configured.
#define SKIP_WITHOUT_SERVER()                                                     \
    if (!pgtest::have_server())                                                   \
    GTEST_SKIP() << "no PostgreSQL fixture: run tests/fixtures/postgres.fixture " \
                    "start DIR and source DIR/postgres.env"

// An unset or empty variable gives 5432; std::stoi throws std::invalid_argument on text that
// starts with no number.
inline uint16_t port(const char* name = "OVRIN_PG_PORT")
{
    const std::string p = env(name);
    return p.empty() ? 5432 : static_cast<uint16_t>(std::stoi(p));
}

// Options for a role of the TLS server; password absent when empty.
inline ovrin::config::Config options(const std::string& user, const std::string& password = {},
                                     ovrin::config::TlsMode mode = ovrin::config::TlsMode::prefer)
{
    ovrin::config::Config c;
    c.kind = ovrin::config::DbKind::postgres;
    c.host = env("OVRIN_PG_HOST");
    c.port = port();
    c.user = user;
    if (!password.empty())
        c.password = password;
    c.database = env("OVRIN_PG_DATABASE");
    c.ssl_mode = mode;
    c.connect_timeout = 10;
    return c;
}

inline ovrin::config::Config scram()
{
    return options(env("OVRIN_PG_SCRAM_USER"), env("OVRIN_PG_SCRAM_PASSWORD"));
}
inline ovrin::config::Config super() { return options(env("OVRIN_PG_SUPER_USER")); }

// Points the system trust store at one file for the life of the object.
class TrustStore {
public:
    // Keeps any previous value so the destructor can put it back; setenv's last argument 1
    // overwrites it.
    explicit TrustStore(const std::string& file)
    {
        if (const char* old = std::getenv("SSL_CERT_FILE"))
            old_ = old;
        setenv("SSL_CERT_FILE", file.c_str(), 1);
    }
    ~TrustStore()
    {
        if (old_)
            setenv("SSL_CERT_FILE", old_->c_str(), 1);
        else
            unsetenv("SSL_CERT_FILE");
    }

private:
    // Absent means the variable was unset, which is not the same as set to an empty string.
    std::optional<std::string> old_;
};

// A result's rows as texts, NULL absent.
using Rows = std::vector<std::vector<std::optional<std::string>>>;

// One inner vector per row, one entry per column in column order; zero rows give an empty Rows.
inline Rows rows_of(const ovrin::result::ResultSet& r)
{
    Rows out;
    for (uint64_t i = 0; i < r.rows; ++i) {
        out.emplace_back();
        for (uint64_t c = 0; c < r.columns.size(); ++c) {
            auto cell = r.cell(i, c);
            out.back().push_back(cell ? std::optional<std::string>(std::string(*cell)) : std::nullopt);
        }
    }
    return out;
}

}  // namespace pgtest
