#pragma once

#include "engine/Dialect.h"
#include "engine/EngineCalls.h"
#include "engine/EngineResult.h"
#include "engine/MainThread.h"
#include "engine/QueryResult.h"
#include "engine/SerialQueue.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <memory>
#include <mutex>

// A statement's place in a script, in UTF-16 code units of the script's QString.
struct StatementRange {
    qsizetype location = 0;
    qsizetype length = 0;

    bool operator==(const StatementRange&) const = default;
};

// One open engine connection. Every engine call for it runs on its own serial queue, one at
// a time and in order, except cancel (on the background pool, so it can reach a call that
// still occupies the queue). Outcomes come back on the GUI thread through the callback,
// unless the receiver named with the call has been destroyed by then.
//
// Shared ownership: queued work keeps the connection alive until it has run. The handle is
// released exactly once: by the first close to run, or when the last owner lets go; a cancel
// or call that comes after the close never reaches the engine.
class EngineConnection final : public std::enable_shared_from_this<EngineConnection> {
public:
    using Pointer = std::shared_ptr<EngineConnection>;

    // Connects on the background pool; `label` is the saved connection's UUID text, or
    // "sample" for the sample-database builder.
    static void connect(const QJsonObject& config, Dialect dialect, const QString& label,
                        MainThread::Receiver receiver, EngineCallback<Pointer> done,
                        EngineCalls calls = EngineCalls::real());
    // Takes ownership of a handle the engine returned.
    static Pointer adopt(OvrinConn* handle, Dialect dialect, const QString& label,
                         EngineCalls calls = EngineCalls::real());

    ~EngineConnection();
    EngineConnection(const EngineConnection&) = delete;
    EngineConnection& operator=(const EngineConnection&) = delete;

    Dialect dialect() const { return dialect_; }
    // "ovrin.connection." followed by the caller's label.
    const QString& queueLabel() const { return queue_.label(); }

    // request: {"sql", "max_rows"} or {"browse", "max_rows"}.
    void runQuery(const QJsonObject& request, MainThread::Receiver receiver,
                  EngineCallback<std::shared_ptr<const QueryResult>> done);
    void query(const QString& sql, qint64 maxRows, MainThread::Receiver receiver,
               EngineCallback<std::shared_ptr<const QueryResult>> done);
    // Sends params with "op" set (replacing any "op" in them); gives the reply's "ok" value.
    void request(const QString& op, QJsonObject params, MainThread::Receiver receiver,
                 EngineCallback<QJsonValue> done);
    // Stops the running call, which then fails with CANCELLED. Returns at once.
    void cancel();
    // Releases the handle behind whatever is already queued. Returns at once.
    void close();

    // The engine's statement splitter, turned from UTF-8 byte offsets into UTF-16 ranges.
    static QList<StatementRange> splitStatements(const QString& sql, Dialect dialect);
    // The "ok" value of a request's reply text, or the error it carries.
    static EngineResult<QJsonValue> replyValue(const QByteArray& reply);
    // Converts the splitter's reply for `sql`; pairs that do not fit the text are dropped.
    static QList<StatementRange> statementRanges(const QByteArray& reply, const QString& sql);

private:
    EngineConnection(OvrinConn* handle, Dialect dialect, const QString& label, EngineCalls calls);

    template <class T>
    void onQueue(std::function<EngineResult<T>()> body, MainThread::Receiver receiver, EngineCallback<T> done);
    // Null once closed; the calls that use it run on the queue, after or before the close.
    OvrinConn* openHandle() const;

    OvrinConn* const handle_;
    const Dialect dialect_;
    const EngineCalls calls_;
    // Guards closed_ and keeps a cancel from running beside the close.
    mutable std::mutex closeMutex_;
    bool closed_ = false;
    SerialQueue queue_;
};
