// Whether the fixtures' servers are running. A test that needs one skips, saying how to start it,
// so a developer without servers still runs everything else.
#pragma once

#include <QJsonObject>
#include <QtGlobal>

#include <gtest/gtest.h>

namespace testServers {

inline bool postgres()
{
    return !qEnvironmentVariableIsEmpty("OVRIN_PG_HOST") && !qEnvironmentVariableIsEmpty("OVRIN_PG_PORT")
        && !qEnvironmentVariableIsEmpty("OVRIN_PG_PLAIN_PORT");
}

// The engine's options for the fixture's PostgreSQL on its port without TLS, as the role named
// by `userVariable`, with the password named by `passwordVariable` for a role that needs one.
inline QJsonObject postgresOptions(const char* userVariable, const char* passwordVariable = nullptr)
{
    QJsonObject options{{QStringLiteral("kind"), QStringLiteral("postgres")},
                        {QStringLiteral("host"), qEnvironmentVariable("OVRIN_PG_HOST")},
                        {QStringLiteral("port"), qEnvironmentVariable("OVRIN_PG_PLAIN_PORT").toInt()},
                        {QStringLiteral("user"), qEnvironmentVariable(userVariable)},
                        {QStringLiteral("database"), qEnvironmentVariable("OVRIN_PG_DATABASE")},
                        {QStringLiteral("ssl_mode"), QStringLiteral("disable")}};
    if (passwordVariable)
        options.insert(QStringLiteral("password"), qEnvironmentVariable(passwordVariable));
    return options;
}

inline bool ssh()
{
    return !qEnvironmentVariableIsEmpty("OVRIN_SSH_HOST") && !qEnvironmentVariableIsEmpty("OVRIN_SSH_PORT");
}

}  // namespace testServers

// Written as if-else so that a following `else` cannot attach to the macro's `if`.
#define SKIP_WITHOUT_POSTGRES()    \
    if (testServers::postgres()) { \
    } else                         \
        GTEST_SKIP() << "OVRIN_PG_* not set: start tests/fixtures/postgres.fixture and source its env"

#define SKIP_WITHOUT_SSH()    \
    if (testServers::ssh()) { \
    } else                    \
        GTEST_SKIP() << "OVRIN_SSH_* not set: start tests/fixtures/sshd.fixture and source its env"
