// Included before every app test source. QTest's QTRY_* macros report a failure to QTest and
// return, which GoogleTest never sees: a failed wait would pass silently. Here they wait the
// same way and fail the GoogleTest test. The default limit is roomy for a loaded two-core machine.
#pragma once

#include <QTest>

#include <gtest/gtest.h>

#undef QTRY_VERIFY_WITH_TIMEOUT
#undef QTRY_VERIFY
#undef QTRY_COMPARE_WITH_TIMEOUT
#undef QTRY_COMPARE

#define QTRY_VERIFY_WITH_TIMEOUT(expr, timeout) \
    ASSERT_TRUE(QTest::qWaitFor([&] { return static_cast<bool>(expr); }, timeout)) << "waited for " #expr
#define QTRY_VERIFY(expr) QTRY_VERIFY_WITH_TIMEOUT(expr, 20000)
#define QTRY_COMPARE_WITH_TIMEOUT(actual, expected, timeout)                           \
    do {                                                                               \
        (void)QTest::qWaitFor([&] { return (actual) == (expected); }, timeout);        \
        ASSERT_TRUE((actual) == (expected)) << "waited for " #actual " == " #expected; \
    } while (false)
#define QTRY_COMPARE(actual, expected) QTRY_COMPARE_WITH_TIMEOUT(actual, expected, 20000)
