// What the front-end benchmarks share: the fixture's variables, running set-up SQL straight
// through the engine's C functions, and the time since a start.
#pragma once

#include <ovrin/engine.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace bench {

inline std::string env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Runs SQL (a script) on an engine connection; says why on standard error when it fails.
inline bool run(OvrinConn* conn, const std::string& sql)
{
    const std::string request = QJsonDocument(QJsonObject{{QStringLiteral("sql"), QString::fromStdString(sql)},
                                                          {QStringLiteral("max_rows"), 1}})
                                    .toJson(QJsonDocument::Compact)
                                    .toStdString();
    char* error = nullptr;
    OvrinResult* r = engine_query(conn, request.c_str(), &error);
    if (!r) {
        std::fprintf(stderr, "setup failed: %s\n", error ? error : "?");
        engine_string_free(error);
        return false;
    }
    result_free(r);
    return true;
}

inline double msSince(const std::chrono::steady_clock::time_point& start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace bench
