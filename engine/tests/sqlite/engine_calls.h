// SQLite connections driven through the engine's twelve C functions, with the replies
// read back as JSON for the assertions.
#pragma once

#include "ovrin/engine.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace ovrin::test {

using Json = nlohmann::json;

inline std::string take(char* text)
{
    std::string out = text ? text : "<null>";
    engine_string_free(text);
    return out;
}

// The options text of a SQLite connection.
inline std::string sqlite_options(const std::string& path, std::optional<std::string> startup = std::nullopt,
                                  bool readonly = false)
{
    Json o = {{"kind", "sqlite"}, {"path", path}, {"readonly", readonly}};
    if (startup)
        o["startup_sql"] = *startup;
    return o.dump();
}

// One query's outcome: the result's metadata and cells, or the error text.
struct Ran {
    std::string error;  // empty on success
    Json meta;
    std::vector<std::vector<std::optional<std::string>>> rows;
};

class EngineConnection {
public:
    explicit EngineConnection(const std::string& options)
    {
        char* error = nullptr;
        conn_ = engine_connect(options.c_str(), &error);
        if (!conn_)
            connect_error_ = take(error);
    }
    ~EngineConnection() { engine_close(conn_); }
    EngineConnection(const EngineConnection&) = delete;
    EngineConnection& operator=(const EngineConnection&) = delete;

    OvrinConn* handle() const { return conn_; }
    const std::string& connect_error() const { return connect_error_; }

    Ran query_json(const std::string& request)
    {
        Ran ran;
        char* error = nullptr;
        OvrinResult* result = engine_query(conn_, request.c_str(), &error);
        if (!result) {
            ran.error = take(error);
            return ran;
        }
        ran.meta = Json::parse(take(result_meta(result)));
        for (uint64_t r = 0; r < result_row_count(result); ++r) {
            std::vector<std::optional<std::string>> row;
            for (uint64_t c = 0; c < result_column_count(result); ++c) {
                uint64_t len = 0;
                const char* cell = result_cell(result, r, c, &len);
                row.push_back(cell ? std::optional<std::string>(std::string(cell, len)) : std::nullopt);
            }
            ran.rows.push_back(row);
        }
        result_free(result);
        return ran;
    }
    Ran query(const std::string& sql, uint64_t max_rows = 100000)
    {
        return query_json(Json{{"sql", sql}, {"max_rows", max_rows}}.dump());
    }
    // The reply text exactly as the engine wrote it.
    std::string request_text(const Json& request) { return take(engine_request(conn_, request.dump().c_str())); }
    Json request(const Json& request) { return Json::parse(request_text(request)); }

private:
    OvrinConn* conn_ = nullptr;
    std::string connect_error_;
};

}  // namespace ovrin::test
