// Whether the fixtures' servers are running. A test that needs one skips, saying how to start it,
// so a developer without servers still runs everything else.
#pragma once

#include <QtGlobal>

#include <gtest/gtest.h>

namespace testServers {

inline bool postgres()
{
    return !qEnvironmentVariableIsEmpty("OVRIN_PG_HOST") && !qEnvironmentVariableIsEmpty("OVRIN_PG_PORT")
        && !qEnvironmentVariableIsEmpty("OVRIN_PG_PLAIN_PORT");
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
