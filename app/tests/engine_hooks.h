// Engine calls that run the real engine unless a test's hook answers first: a request can be
// given a reply of the test's own, a query can be failed or held back until the test lets it
// go. The hooks run on the connection's queue thread.
#pragma once

#include "engine/EngineCalls.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace hooked {

// Gives the text to answer with (a reply, or for a query an error record), or none to run.
using Hook = std::function<std::optional<std::string>(const QJsonObject& request)>;

inline std::mutex mutex;
inline Hook requestHook;
inline Hook queryHook;
// Runs once the real engine has answered a request, before the answer goes back.
inline std::function<void(const QJsonObject& request)> answeredHook;

inline QJsonObject parsed(const char* json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

template <class Which>
inline Which hook(const Which& which)
{
    std::lock_guard lock(mutex);
    return which;
}

inline char* request(OvrinConn* conn, const char* json)
{
    if (const Hook h = hook(requestHook)) {
        if (std::optional<std::string> reply = h(parsed(json)))
            return strdup(reply->c_str());
    }
    char* reply = engine_request(conn, json);
    if (const auto answered = hook(answeredHook))
        answered(parsed(json));
    return reply;
}

inline OvrinResult* query(OvrinConn* conn, const char* json, char** errorOut)
{
    if (const Hook h = hook(queryHook)) {
        if (std::optional<std::string> error = h(parsed(json))) {
            if (errorOut)
                *errorOut = strdup(error->c_str());
            return nullptr;
        }
    }
    return engine_query(conn, json, errorOut);
}

inline EngineCalls calls()
{
    EngineCalls c;
    c.request = &request;
    c.query = &query;
    return c;
}

inline void setRequestHook(Hook h)
{
    std::lock_guard lock(mutex);
    requestHook = std::move(h);
}

inline void setQueryHook(Hook h)
{
    std::lock_guard lock(mutex);
    queryHook = std::move(h);
}

inline void setAnsweredHook(std::function<void(const QJsonObject&)> h)
{
    std::lock_guard lock(mutex);
    answeredHook = std::move(h);
}

inline std::string errorRecord(const char* code, const char* message)
{
    return std::string(R"({"error":{"code":")") + code + R"(","message":")" + message + R"("}})";
}

// Clears both hooks when a test ends, whatever happened.
struct Reset {
    ~Reset()
    {
        setRequestHook({});
        setQueryHook({});
        setAnsweredHook({});
    }
};

// A door a queue thread waits at until the GUI thread opens it.
class Gate {
public:
    void wait()
    {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
    }
    void open()
    {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    int waiting() const
    {
        std::lock_guard lock(mutex_);
        return waiting_;
    }
    ~Gate() { open(); }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    int waiting_ = 0;
};

}  // namespace hooked
