#pragma once

#include "engine/Dialect.h"
#include "engine/EngineCalls.h"
#include "engine/EngineDecoder.h"
#include "engine/EngineError.h"
#include "base/Expected.h"
#include "base/MainThread.h"
#include "engine/QueryResult.h"
#include "base/SerialQueue.h"

#include <QDeadlineTimer>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

// Receives an engine call's value or error on the GUI thread.
template <class T>
using EngineCallback = std::function<void(Expected<T, EngineError>)>;

// A statement's place in a script, in UTF-16 code units of the script's QString.
struct StatementRange {
    qsizetype location = 0;
    qsizetype length = 0;

    bool operator==(const StatementRange&) const = default;
};

// One open engine connection. Every engine call for it runs on its own serial queue, one at
// a time and in order, except cancel (on the background pool, so it can reach a call that
// still occupies the queue). Outcomes come back on the GUI thread through the callback, and
// only while the receiver named with the call is alive (its object lives and its generation
// ticket, if any, is current). Just before a queued call reaches the engine it is dropped
// without an answer when its receiver is no longer alive.
//
// Every call has an id: cancel(id) reaches only that call. Shared ownership: queued work keeps
// the connection alive until it has run. The handle is released exactly once: by the first
// close to run, or when the last owner lets go; a call that comes after the close never
// reaches the engine.
class EngineConnection final : public std::enable_shared_from_this<EngineConnection> {
public:
    using Pointer = std::shared_ptr<EngineConnection>;
    // Unique per connection, never 0.
    using CallId = quint64;

    // Connects on the background pool; `label` is the saved connection's UUID text, or
    // "sample" for the sample-database builder.
    static void connect(const QJsonObject& config, Dialect dialect, const QString& label,
                        MainThread::Receiver receiver, EngineCallback<Pointer> done,
                        EngineCalls calls = EngineCalls::real());
    // Takes ownership of a handle the engine returned.
    static Pointer adopt(OvrinConn* handle, Dialect dialect, const QString& label,
                         EngineCalls calls = EngineCalls::real());
    // Shuts down every connection still open and waits until their handles are closed or the
    // deadline passes. True when all were closed. Part of the application's shutdown.
    static bool shutdownAll(QDeadlineTimer deadline);

    ~EngineConnection();
    EngineConnection(const EngineConnection&) = delete;
    EngineConnection& operator=(const EngineConnection&) = delete;

    Dialect dialect() const { return dialect_; }
    // "ovrin.connection." followed by the caller's label.
    const QString& queueLabel() const { return queue_.label(); }

    // request: {"sql", "max_rows"} or {"browse", "max_rows"}.
    CallId runQuery(const QJsonObject& request, MainThread::Receiver receiver,
                    EngineCallback<std::shared_ptr<const QueryResult>> done);
    CallId query(const QString& sql, qint64 maxRows, MainThread::Receiver receiver,
                 EngineCallback<std::shared_ptr<const QueryResult>> done);
    // Sends params with "op" set (replacing any "op" in them); gives the reply's "ok" value.
    CallId request(const QString& op, QJsonObject params, MainThread::Receiver receiver,
                   EngineCallback<QJsonValue> done);
    // The same, with the "ok" value decoded into T on the connection's queue (any type the
    // EngineDecoder reads); a reply that does not fit T fails with code "DECODE".
    template <class T>
    CallId requestAs(const QString& op, QJsonObject params, MainThread::Receiver receiver, EngineCallback<T> done);

    // Stops that call: while it runs, the engine's cancel (it then fails with CANCELLED);
    // while it waits in the queue, it is dropped and answers CANCELLED without reaching the
    // engine; once it has finished, nothing. Returns at once.
    void cancel(CallId id);
    // Whether the call still waits in the queue behind another one (a page, a count, a run
    // of another tab, or of one that was closed).
    bool queued(CallId id) const;
    // Stops whichever call runs now, as cancel(id) does that call. Returns at once.
    void cancelCurrent();
    // Releases the handle behind whatever is already queued. Returns at once; `done` runs on
    // the GUI thread once the handle is closed (also when it already was).
    void close();
    void close(MainThread::Receiver receiver, std::function<void()> done);
    // For a window that goes away: cancels the running call, drops every queued one (no
    // answers), and closes the handle. Returns at once.
    void shutdown();
    // For a session whose server stopped answering (a cancel had no effect): closes the handle
    // now rather than behind the call that occupies the queue. The engine then ends the
    // session, so that call fails with CLOSED; every queued call answers CLOSED without
    // reaching the engine. Waits (on the background pool) for a cancel still on its way.
    // Returns at once.
    void closeNow();
    // Whether the handle has been closed.
    bool isClosed() const;
    // `ended` runs once, on the GUI thread, when a call first learns from the engine that the
    // session ended (EngineError::endsSession): every later call would fail the same way.
    void watchSessionEnd(MainThread::Receiver receiver, std::function<void(const EngineError&)> ended);

    // The engine's statement splitter, turned from UTF-8 byte offsets into UTF-16 ranges.
    static QList<StatementRange> splitStatements(const QString& sql, Dialect dialect);
    // The "ok" value of a request's reply text, or the error it carries; a reply that holds a
    // key twice in one object fails to decode.
    static Expected<QJsonValue, EngineError> replyValue(const QByteArray& reply);
    // Converts the splitter's reply for `sql`; pairs that do not fit the text are dropped.
    static QList<StatementRange> statementRanges(const QByteArray& reply, const QString& sql);

private:
    EngineConnection(OvrinConn* handle, Dialect dialect, const QString& label, EngineCalls calls);

    // Posts one call: `body` runs the engine with the open handle, `finish` turns its raw
    // outcome into the answer after the call stopped counting as running (so a cancel can no
    // longer reach it).
    template <class Raw, class T>
    CallId post(std::function<Expected<Raw, EngineError>(OvrinConn*)> body, std::function<Expected<T, EngineError>(Expected<Raw, EngineError>)> finish,
                MainThread::Receiver receiver, EngineCallback<T> done);
    Expected<QJsonValue, EngineError> requestValue(OvrinConn* handle, const QJsonObject& params) const;
    void closeHandle();
    void reportSessionEnd(const EngineError& error);
    static EngineError decodeError(const QString& message);

    enum class Start { run,
                       dropped,
                       cancelled,
                       closed };
    // Whether the call may start now, and marks it running if so.
    Start begin(CallId id, const MainThread::Receiver& receiver);
    void end();
    // On the background pool: the engine's cancel, if `id` (or, with 0, anything) still runs.
    void cancelRunning(CallId id);

    OvrinConn* const handle_;
    const Dialect dialect_;
    const EngineCalls calls_;
    std::atomic<CallId> nextId_{1};
    // Held through the engine's cancel, and taken by every start and by the close: the next
    // call cannot start, nor the close release the handle, while a cancel is on its way.
    // Only workers take it, never the GUI thread.
    std::mutex cancelMutex_;
    // Guards the bookkeeping below; held briefly, from any thread.
    mutable std::mutex stateMutex_;
    bool closed_ = false;
    bool shuttingDown_ = false;
    CallId running_ = 0;
    // Told when the running call ends, which ends a cancel's repeats.
    std::condition_variable callEnded_;
    std::set<CallId> queued_;
    std::set<CallId> cancelledWhileQueued_;
    std::optional<MainThread::Receiver> sessionEndReceiver_;
    std::function<void(const EngineError&)> sessionEnded_;
    SerialQueue queue_;
};

template <class T>
EngineConnection::CallId EngineConnection::requestAs(const QString& op, QJsonObject params, MainThread::Receiver receiver,
                                                     EngineCallback<T> done)
{
    params.insert(QStringLiteral("op"), op);
    return post<QJsonValue, T>(
        [this, params](OvrinConn* handle) { return requestValue(handle, params); },
        [](Expected<QJsonValue, EngineError> raw) -> Expected<T, EngineError> {
            if (!raw)
                return Unexpected(std::move(raw).error());
            Expected<T, QString> decoded = engineDecoder.decode<T>(raw.value());
            if (!decoded)
                return Unexpected(decodeError(decoded.error()));
            return std::move(decoded).value();
        },
        std::move(receiver), std::move(done));
}

template <class Raw, class T>
EngineConnection::CallId EngineConnection::post(std::function<Expected<Raw, EngineError>(OvrinConn*)> body,
                                                std::function<Expected<T, EngineError>(Expected<Raw, EngineError>)> finish,
                                                MainThread::Receiver receiver, EngineCallback<T> done)
{
    const CallId id = nextId_.fetch_add(1);
    {
        std::lock_guard lock(stateMutex_);
        queued_.insert(id);
    }
    queue_.post([self = shared_from_this(), id, body = std::move(body), finish = std::move(finish),
                 receiver = std::move(receiver), done = std::move(done)]() mutable {
        std::optional<Expected<Raw, EngineError>> raw;
        switch (self->begin(id, receiver)) {
        case Start::dropped:
            return;
        case Start::cancelled:
            raw.emplace(Unexpected(EngineError{QStringLiteral("CANCELLED"), QStringLiteral("Query cancelled"), std::nullopt}));
            break;
        case Start::closed:
            raw.emplace(Unexpected(EngineError{QStringLiteral("CLOSED"), QStringLiteral("The connection is closed"), std::nullopt}));
            break;
        case Start::run:
            raw.emplace(body(self->handle_));
            self->end();
            if (!raw->has_value() && raw->error().endsSession())
                self->reportSessionEnd(raw->error());
            break;
        }
        Expected<T, EngineError> outcome = finish(std::move(*raw));
        MainThread::post(receiver, [done = std::move(done), outcome = std::move(outcome)] { done(outcome); });
    });
    return id;
}
