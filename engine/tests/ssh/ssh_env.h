// What the SSH tests share: the fixture's variables, key files, and a way to drive an
// awaitable to its end on the engine's runtime from a test's thread.
#pragma once

#include "config/config.h"
#include "runtime/runtime.h"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace ovrin::ssh::testing {

inline std::string env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

inline bool have_sshd() { return !env("OVRIN_SSH_PORT").empty(); }

#define OVRIN_REQUIRE_SSHD()                                                                              \
    do {                                                                                                  \
        if (!::ovrin::ssh::testing::have_sshd())                                                          \
            GTEST_SKIP() << "OVRIN_SSH_* not set: start tests/fixtures/sshd.fixture and source sshd.env"; \
    } while (0)

inline uint16_t port_of(const char* name)
{
    return static_cast<uint16_t>(std::stoi(env(name)));
}

inline std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::string key_text(const std::string& name) { return read_file(env("OVRIN_SSH_KEY_DIR") + "/" + name); }

// The main server with the given login; the host key is trusted unless told otherwise.
inline config::SshConfig server_config()
{
    config::SshConfig c;
    c.host = env("OVRIN_SSH_HOST");
    c.port = port_of("OVRIN_SSH_PORT");
    c.user = env("OVRIN_SSH_USER");
    c.trusted_host_key = env("OVRIN_SSH_HOSTKEY_ED25519_FP");
    return c;
}

inline config::SshConfig password_config()
{
    auto c = server_config();
    c.password = env("OVRIN_SSH_PASSWORD");
    return c;
}

template <class T>
T run(asio::awaitable<T> work)
{
    auto boxed = [](asio::awaitable<T> w) -> asio::awaitable<std::optional<T>> { co_return co_await std::move(w); };
    return std::move(*asio::co_spawn(*lib::runtime().value(), boxed(std::move(work)), asio::use_future).get());
}

}  // namespace ovrin::ssh::testing
