// A scripted engine behind the connection's call seam: replies per request "op", a scripted
// connect error, a gate that holds connect until a test opens it, and a record of every call.
// For tests of the logic above the engine; the real road is tested against real servers.
#pragma once

#include "engine/EngineCalls.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

// Stands in for the engine's C calls so tests can drive the logic above the engine without a
// server. calls() hands out static functions that all reach one process-wide instance, and one
// mutex guards all of its state. A test scripts replies per request "op" (reply, fail) before the
// code under test sends requests; request records each request and answers with the scripted text
// for its op. connect records its options, waits at the gate while it is closed, then returns
// either the scripted error or a fake handle that stays live until close. reset clears the scripts
// and records between tests, but leaves the live handles and the handle counter as they are.
class ScriptedEngine {
public:
    // The static call functions have no context argument, so they find the engine through this
    // function-local static, made on first use.
    static ScriptedEngine& instance()
    {
        static ScriptedEngine engine;
        return engine;
    }

    static EngineCalls calls()
    {
        EngineCalls c;
        c.connect = &connect;
        c.close = &close;
        c.query = &query;
        c.request = &request;
        c.cancel = &cancel;
        return c;
    }

    void reset()
    {
        std::lock_guard lock(mutex_);
        replies_.clear();
        connectError_.reset();
        connectOptions_.clear();
        requests_.clear();
        closed_.clear();
        gateOpen_ = true;
        waitingAtGate_ = 0;
        opened_ = 0;
    }

    // The "ok" value the op answers with from now on.
    void reply(const QString& op, const QJsonValue& ok)
    {
        // The reply is turned into compact JSON {"ok": value} once. Every later request of that op
        // gets the same text until another reply or fail for the op replaces it.
        setReply(op, QJsonDocument(QJsonObject{{QStringLiteral("ok"), ok}}).toJson(QJsonDocument::Compact));
    }
    void fail(const QString& op, const QString& code, const QString& message,
              const std::optional<QString>& fingerprint = std::nullopt)
    {
        // For example, fail("x", "C", "m") stores {"error":{"code":"C","message":"m"}}, with a
        // "fingerprint" key only when one is given.
        setReply(op, errorText(code, message, fingerprint));
    }
    void failConnect(const QString& code, const QString& message,
                     const std::optional<QString>& fingerprint = std::nullopt)
    {
        std::lock_guard lock(mutex_);
        // Kept until succeedConnect or reset; every connect meanwhile passes the gate and then
        // fails with this text.
        connectError_ = errorText(code, message, fingerprint).toStdString();
    }
    void succeedConnect()
    {
        std::lock_guard lock(mutex_);
        connectError_.reset();
    }

    // While closed, connect waits inside the engine call.
    void closeGate()
    {
        std::lock_guard lock(mutex_);
        gateOpen_ = false;
    }
    void openGate()
    {
        {
            std::lock_guard lock(mutex_);
            gateOpen_ = true;
        }
        // Notifying after the lock is released lets the woken connects take the mutex at once.
        gate_.notify_all();
    }
    int waitingAtGate()
    {
        std::lock_guard lock(mutex_);
        return waitingAtGate_;
    }

    std::vector<QJsonObject> connectOptions()
    {
        std::lock_guard lock(mutex_);
        return connectOptions_;
    }
    std::vector<QJsonObject> requests()
    {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::vector<QString> ops()
    {
        std::vector<QString> list;
        for (const QJsonObject& r : requests())
            list.push_back(r.value(QLatin1String("op")).toString());
        return list;
    }
    // The requests of one op, in the order sent.
    std::vector<QJsonObject> requestsOf(const QString& op)
    {
        std::vector<QJsonObject> list;
        for (const QJsonObject& r : requests())
            if (r.value(QLatin1String("op")).toString() == op)
                list.push_back(r);
        return list;
    }
    int closedCount()
    {
        std::lock_guard lock(mutex_);
        return int(closed_.size());
    }
    // Connections opened and not yet closed, over every test since the program started: a
    // close can land after its test has ended.
    int liveCount()
    {
        std::lock_guard lock(mutex_);
        // A connect held at the gate counts as live, since it may still open a handle once the
        // gate opens.
        return int(live_.size()) + waitingAtGate_;
    }
    int openedCount()
    {
        std::lock_guard lock(mutex_);
        return opened_;
    }

private:
    static QByteArray errorText(const QString& code, const QString& message, const std::optional<QString>& fingerprint)
    {
        QJsonObject error{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}};
        if (fingerprint)
            error.insert(QStringLiteral("fingerprint"), *fingerprint);
        return QJsonDocument(QJsonObject{{QStringLiteral("error"), error}}).toJson(QJsonDocument::Compact);
    }
    void setReply(const QString& op, const QByteArray& text)
    {
        std::lock_guard lock(mutex_);
        replies_[op.toStdString()] = text.toStdString();
    }
    static char* engineText(const std::string& text)
    {
        // Each answer is a fresh heap copy that includes its terminating null, so the text does
        // not depend on the stored string or the lock once the call returns.
        char* copy = static_cast<char*>(std::malloc(text.size() + 1));
        std::memcpy(copy, text.c_str(), text.size() + 1);
        return copy;
    }

    static OvrinConn* connect(const char* options, char** error)
    {
        ScriptedEngine& e = instance();
        std::unique_lock lock(e.mutex_);
        // The options are recorded before the gate, so a test can inspect them while the call is
        // still held.
        e.connectOptions_.push_back(QJsonDocument::fromJson(options).object());
        ++e.waitingAtGate_;
        // The wait releases the mutex, so requests, closes and the counters keep working while
        // connect is held here.
        e.gate_.wait(lock, [&] { return e.gateOpen_; });
        --e.waitingAtGate_;
        if (e.connectError_) {
            if (error)
                *error = engineText(*e.connectError_);
            return nullptr;
        }
        ++e.opened_;
        // The handle is never dereferenced. The counter times 16 gives distinct non-null values:
        // the first handle is 16, the next 32.
        auto* handle = reinterpret_cast<OvrinConn*>(std::uintptr_t(e.nextHandle_++) * 16);
        e.live_.insert(handle);
        return handle;
    }
    static void close(OvrinConn* handle)
    {
        ScriptedEngine& e = instance();
        std::lock_guard lock(e.mutex_);
        // closed_ is a set, so closing one handle twice is counted once by closedCount.
        e.closed_.insert(handle);
        e.live_.erase(handle);
    }
    static OvrinResult* query(OvrinConn*, const char*, char** error)
    {
        // Every query fails with code QUERY, since only requests are scripted.
        if (error)
            *error = engineText(errorText(QStringLiteral("QUERY"), QStringLiteral("no queries here"), std::nullopt)
                                    .toStdString());
        return nullptr;
    }
    static char* request(OvrinConn*, const char* text)
    {
        ScriptedEngine& e = instance();
        std::lock_guard lock(e.mutex_);
        const QJsonObject r = QJsonDocument::fromJson(text).object();
        // A request is recorded even when its op has no scripted reply.
        e.requests_.push_back(r);
        const auto it = e.replies_.find(r.value(QLatin1String("op")).toString().toStdString());
        // An unscripted op gets an error reply with code REQUEST rather than blocking, so a test
        // sees the miss.
        if (it == e.replies_.end())
            return engineText(errorText(QStringLiteral("REQUEST"), QStringLiteral("unscripted"), std::nullopt)
                                  .toStdString());
        return engineText(it->second);
    }
    // Cancel is accepted and ignored: it does not open the gate and is not recorded.
    static void cancel(OvrinConn*) {}

    std::mutex mutex_;
    std::condition_variable gate_;
    bool gateOpen_ = true;
    int waitingAtGate_ = 0;
    std::map<std::string, std::string> replies_;
    std::optional<std::string> connectError_;
    std::vector<QJsonObject> connectOptions_;
    std::vector<QJsonObject> requests_;
    std::set<OvrinConn*> closed_;
    std::set<OvrinConn*> live_;
    // Starting at 1 keeps the first handle non-null. The counter is not reset, so handles stay
    // distinct across tests.
    int nextHandle_ = 1;
    int opened_ = 0;
};
