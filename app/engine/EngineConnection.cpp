/*
 * Owns one engine connection handle, runs requests against it and hands each result to a receiver
 * through MainThread::post. A call's id leaves queued_ and becomes running_ in begin, and running_
 * goes back to 0 in end. cancel and cancelRunning read that state under stateMutex_, and
 * cancelMutex_ keeps a new call from starting while an engine cancel is in flight. closed_ is set
 * once under both locks, so the handle is closed at most once, whichever of close, closeNow,
 * shutdown or the destructor gets there first. A process-wide registry of weak pointers lets
 * shutdownAll find every live connection and wait for it. Statement splitting maps the engine's
 * UTF-8 byte offsets back to UTF-16 positions.
 */
#include "engine/EngineConnection.h"

#include "base/BackgroundPool.h"
#include "engine/EngineDecoder.h"
#include "engine/EngineText.h"
#include "base/JsonFields.h"
#include "base/JsonText.h"

#include <algorithm>
#include <condition_variable>
#include <vector>

namespace {

// Every connection still alive, so the application's shutdown can close them all.
struct Registry {
    std::mutex mutex;
    // Notified by each closeHandle, so shutdownAll's wait wakes as soon as a handle closes.
    std::condition_variable closed;
    // Weak, so the registry never keeps a connection alive; expired entries are pruned on each
    // adopt.
    std::vector<std::weak_ptr<EngineConnection>> connections;
};

Registry& registry()
{
    static Registry* shared = new Registry;  // outlives every worker that reports a close
    return *shared;
}

// A request's reply: {"ok": value}, null too. Anything else is an error text.
struct RequestReply {
    // Set only when the reply object has an "ok" member; a JSON null there is kept as a null
    // value, so a null result still counts as success.
    std::optional<QJsonValue> ok;
};

bool readJson(const QJsonValue& v, RequestReply& out, JsonFields::Failure& failure, const JsonPath& path)
{
    // A non-object leaves ok empty and reports no failure, so replyValue hands the text to the
    // error parser.
    if (!v.isObject())
        return true;
    const JsonFields f(v, failure, path);
    if (const QJsonValue ok = f.value("ok"); !ok.isUndefined())
        out.ok = ok;
    return true;
}

}  // namespace

EngineConnection::EngineConnection(OvrinConn* handle, Dialect dialect, const QString& label, EngineCalls calls)
    : handle_(handle), dialect_(dialect), calls_(calls), queue_(QStringLiteral("ovrin.connection.") + label)
{
}

EngineConnection::Pointer EngineConnection::adopt(OvrinConn* handle, Dialect dialect, const QString& label,
                                                  EngineCalls calls)
{
    Pointer connection(new EngineConnection(handle, dialect, label, calls));
    Registry& all = registry();
    std::lock_guard lock(all.mutex);
    // Pruned here so the list grows only with connections that are still alive.
    std::erase_if(all.connections, [](const std::weak_ptr<EngineConnection>& c) { return c.expired(); });
    all.connections.push_back(connection);
    return connection;
}

EngineConnection::~EngineConnection()
{
    // Nothing of ours is queued any more (queued work holds a reference). A PostgreSQL or SSH
    // close can wait on the network, so it goes to the background rather than blocking
    // whichever thread let go last, which may be the GUI thread.
    if (!closed_) {
        closed_ = true;
        // The function pointer and the handle are captured by value, because this object is gone
        // by the time the task runs.
        BackgroundPool::run([close = calls_.close, handle = handle_] { close(handle); });
    }
}

void EngineConnection::connect(const QJsonObject& config, Dialect dialect, const QString& label,
                               MainThread::Receiver receiver, EngineCallback<Pointer> done, EngineCalls calls)
{
    // The config is serialised before the task is queued, so the task owns its options text.
    BackgroundPool::run([options = jsonText(config), dialect, label, receiver, done = std::move(done), calls] {
        char* errorText = nullptr;
        // Blocks this pool thread, possibly until the server times out.
        OvrinConn* handle = calls.connect(options.constData(), &errorText);
        if (handle) {
            // Registered before the result is posted, so shutdownAll finds it even if the receiver
            // never takes it.
            Pointer connection = adopt(handle, dialect, label, calls);
            MainThread::post(receiver, [done, connection] { done(connection); });
            return;
        }
        const EngineError error = EngineError::parse(takeEngineText(errorText, QByteArray()));
        MainThread::post(receiver, [done, error] { done(Unexpected(error)); });
    });
}

// Called when a queued call comes up: removes it from queued_ and decides its fate in a fixed
// order. A shutdown or a gone receiver drops it, a closed handle reports closed, a cancel while
// queued reports cancelled, and only otherwise does it become running_. Holding cancelMutex_ means
// a call cannot start while cancelRunning is sending an engine cancel, so that cancel cannot land
// on the new call.
EngineConnection::Start EngineConnection::begin(CallId id, const MainThread::Receiver& receiver)
{
    std::lock_guard cancelling(cancelMutex_);
    std::lock_guard lock(stateMutex_);
    queued_.erase(id);
    const bool cancelled = cancelledWhileQueued_.erase(id) > 0;
    if (shuttingDown_ || !receiver.alive())
        return Start::dropped;
    if (closed_)
        return Start::closed;
    if (cancelled)
        return Start::cancelled;
    running_ = id;
    return Start::run;
}

// Replaces any earlier watcher; only one is kept.
void EngineConnection::watchSessionEnd(MainThread::Receiver receiver, std::function<void(const EngineError&)> ended)
{
    std::lock_guard lock(stateMutex_);
    sessionEndReceiver_ = std::move(receiver);
    sessionEnded_ = std::move(ended);
}

// Takes the watcher out under the lock and posts outside it, so a session end is reported at most
// once per watcher.
void EngineConnection::reportSessionEnd(const EngineError& error)
{
    std::optional<MainThread::Receiver> receiver;
    std::function<void(const EngineError&)> ended;
    {
        std::lock_guard lock(stateMutex_);
        receiver = std::exchange(sessionEndReceiver_, std::nullopt);
        ended = std::exchange(sessionEnded_, nullptr);
    }
    if (receiver && ended)
        MainThread::post(*receiver, [ended = std::move(ended), error] { ended(error); });
}

// Clears running_ and wakes a cancelRunning waiting on callEnded_, so a repeated cancel stops once
// the call is over.
void EngineConnection::end()
{
    {
        std::lock_guard lock(stateMutex_);
        running_ = 0;
    }
    callEnded_.notify_all();
}

EngineConnection::CallId EngineConnection::runQuery(const QJsonObject& request, MainThread::Receiver receiver,
                                                    EngineCallback<std::shared_ptr<const QueryResult>> done)
{
    using Value = std::shared_ptr<const QueryResult>;
    return post<Value, Value>(
        [this, text = jsonText(request)](OvrinConn* handle) -> Expected<Value, EngineError> {
            char* errorText = nullptr;
            if (OvrinResult* result = calls_.query(handle, text.constData(), &errorText))
                return Value(std::make_shared<QueryResult>(result, dialect_ == Dialect::postgres));
            return Unexpected(EngineError::parse(takeEngineText(errorText, QByteArray())));
        },
        [](Expected<Value, EngineError> raw) { return raw; }, std::move(receiver), std::move(done));
}

EngineConnection::CallId EngineConnection::query(const QString& sql, qint64 maxRows, MainThread::Receiver receiver,
                                                 EngineCallback<std::shared_ptr<const QueryResult>> done)
{
    return runQuery(QJsonObject{{QStringLiteral("sql"), sql}, {QStringLiteral("max_rows"), maxRows}},
                    std::move(receiver), std::move(done));
}

EngineConnection::CallId EngineConnection::request(const QString& op, QJsonObject params, MainThread::Receiver receiver,
                                                   EngineCallback<QJsonValue> done)
{
    // insert replaces an existing key, so any "op" the caller put in params is overridden.
    params.insert(QStringLiteral("op"), op);
    return post<QJsonValue, QJsonValue>(
        [this, params](OvrinConn* handle) { return requestValue(handle, params); },
        [](Expected<QJsonValue, EngineError> raw) { return raw; }, std::move(receiver), std::move(done));
}

Expected<QJsonValue, EngineError> EngineConnection::requestValue(OvrinConn* handle, const QJsonObject& params) const
{
    const QByteArray text = jsonText(params);
    // If the engine gives no text, the fallback "{}" has no ok member and so goes to
    // EngineError::parse.
    return replyValue(takeEngineText(calls_.request(handle, text.constData()), QByteArrayLiteral("{}")));
}

EngineError EngineConnection::decodeError(const QString& message)
{
    return {QStringLiteral("DECODE"), message, std::nullopt};
}

Expected<QJsonValue, EngineError> EngineConnection::replyValue(const QByteArray& reply)
{
    const Expected<RequestReply, QString> read = JsonFields::readText<RequestReply>(reply);
    // A present ok succeeds even when its value is null.
    if (read && read->ok)
        return *read->ok;
    // JSON refused for a key twice, whatever kind of reply it is; what is no JSON at all is the
    // error record's to read (as INTERNAL).
    if (!read && JsonFields::parse(reply))
        return Unexpected(decodeError(read.error()));
    return Unexpected(EngineError::parse(reply));
}

// A queued call is only marked, and begin later reports it cancelled without running it. A running
// call gets an engine cancel from the pool. Any other id, and 0, is ignored.
void EngineConnection::cancel(CallId id)
{
    {
        std::lock_guard lock(stateMutex_);
        if (queued_.count(id)) {
            cancelledWhileQueued_.insert(id);
            return;
        }
        if (running_ != id || id == 0)
            return;
    }
    // shared_from_this keeps the connection alive until the cancel task has finished.
    BackgroundPool::run([self = shared_from_this(), id] { self->cancelRunning(id); });
}

bool EngineConnection::queued(CallId id) const
{
    std::lock_guard lock(stateMutex_);
    return queued_.count(id) > 0;
}

void EngineConnection::cancelCurrent()
{
    // Target 0: whatever call is running when the task starts is the one cancelled.
    BackgroundPool::run([self = shared_from_this()] { self->cancelRunning(0); });
}

void EngineConnection::cancelRunning(CallId id)
{
    using namespace std::chrono_literals;
    // The engine forgets a cancel that reaches it before it has begun the call (as it must a
    // cancel of the call before): while the same call still runs, the cancel goes again.
    CallId target = id;
    // With id 0 the first pass adopts the running call as its target, and later passes keep to it.
    // The five pauses allow up to five engine cancels over about 750 ms.
    for (const auto pause : {0ms, 50ms, 100ms, 200ms, 400ms}) {
        if (pause > 0ms) {
            std::unique_lock lock(stateMutex_);
            // Returns early once the call ends or the handle closes, since no further cancel is
            // needed.
            if (callEnded_.wait_for(lock, pause, [&] { return closed_ || running_ != target; }))
                return;
        }
        std::lock_guard cancelling(cancelMutex_);
        {
            std::lock_guard lock(stateMutex_);
            // Stops when closed, when idle, or when a different call than the target is running.
            if (closed_ || running_ == 0 || (target != 0 && running_ != target))
                return;
            target = running_;
        }
        // The call may end meanwhile, but no other can start until this returns.
        calls_.cancel(handle_);
    }
}

// closed_ is set under both locks, so begin cannot start a call and a cancel already under way
// finishes before the handle is closed. The engine close itself runs outside the locks, and waking
// callEnded_ lets a waiting cancelRunning return.
void EngineConnection::closeHandle()
{
    {
        std::lock_guard cancelling(cancelMutex_);
        std::lock_guard lock(stateMutex_);
        if (closed_)
            return;
        closed_ = true;
    }
    callEnded_.notify_all();
    calls_.close(handle_);
    // Wakes shutdownAll to check again.
    registry().closed.notify_all();
}

void EngineConnection::close()
{
    // Goes through the connection's own queue rather than the pool.
    queue_.post([self = shared_from_this()] { self->closeHandle(); });
}

void EngineConnection::close(MainThread::Receiver receiver, std::function<void()> done)
{
    queue_.post([self = shared_from_this(), receiver = std::move(receiver), done = std::move(done)] {
        self->closeHandle();
        // done is posted only after the handle is closed.
        MainThread::post(receiver, done);
    });
}

// Already closed: nothing happens. Otherwise shuttingDown_ is set first, so begin drops queued
// calls; the running call is cancelled from the pool and the close is posted to the queue.
void EngineConnection::shutdown()
{
    {
        std::lock_guard lock(stateMutex_);
        if (closed_)
            return;
        shuttingDown_ = true;
    }
    BackgroundPool::run([self = shared_from_this()] { self->cancelRunning(0); });
    close();
}

void EngineConnection::closeNow()
{
    // Closes from the pool, not through the queue; closeHandle's locks still wait for a cancel in
    // flight.
    BackgroundPool::run([self = shared_from_this()] { self->closeHandle(); });
}

bool EngineConnection::isClosed() const
{
    std::lock_guard lock(stateMutex_);
    return closed_;
}

bool EngineConnection::shutdownAll(QDeadlineTimer deadline)
{
    Registry& all = registry();
    // Strong pointers keep each connection alive until the wait below ends.
    std::vector<Pointer> open;
    {
        std::lock_guard lock(all.mutex);
        for (const auto& weak : all.connections)
            if (Pointer connection = weak.lock())
                open.push_back(std::move(connection));
    }
    for (const Pointer& connection : open)
        connection->shutdown();
    std::unique_lock lock(all.mutex);
    const auto allClosed = [&] {
        return std::all_of(open.begin(), open.end(), [](const Pointer& c) { return c->isClosed(); });
    };
    while (!allClosed()) {
        const qint64 left = deadline.remainingTime();
        // remainingTime() is 0 once the deadline has passed and -1 for one that never expires; the
        // latter polls every 50 ms with no end.
        if (left == 0)
            return false;
        // Woken by each close; the short step also covers a close that lands between checks.
        all.closed.wait_for(lock, std::chrono::milliseconds(left < 0 ? 50 : qMin<qint64>(left, 50)));
    }
    return true;
}

QList<StatementRange> EngineConnection::splitStatements(const QString& sql, Dialect dialect)
{
    const QByteArray utf8 = sql.toUtf8();
    const QByteArray dialectName = dialectText(dialect).toLatin1();
    // Runs on the caller's thread; a reply that cannot be read yields no ranges.
    return statementRanges(
        takeEngineText(engine_split_statements(utf8.constData(), dialectName.constData()), QByteArrayLiteral("[]")),
        sql);
}

// Each pair is a start and end byte offset into the script's UTF-8, and each result is a start and
// length in UTF-16 units. Pairs of the wrong size, negative or reversed bounds, bounds past the
// end, or bounds inside a character are dropped.
QList<StatementRange> EngineConnection::statementRanges(const QByteArray& reply, const QString& sql)
{
    const Expected<QList<QList<qint64>>, QString> read = JsonFields::readText<QList<QList<qint64>>>(reply);
    if (!read)
        return {};
    const QList<QList<qint64>>& pairs = read.value();

    // The UTF-16 position of each byte offset named, -1 inside a character: one walk over the
    // same encoding the engine was given, however long the script (a table of every byte's
    // position would take eight bytes per byte of script).
    const QByteArray utf8 = sql.toUtf8();
    std::vector<qint64> offsets;
    offsets.reserve(size_t(pairs.size()) * 2);
    for (const QList<qint64>& bounds : pairs) {
        if (bounds.size() == 2)
            offsets.insert(offsets.end(), {bounds[0], bounds[1]});
    }
    // Sorted and deduplicated so one forward walk serves every offset and utf16At can
    // binary-search them.
    std::sort(offsets.begin(), offsets.end());
    offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
    std::vector<qsizetype> units(offsets.size(), -1);
    qsizetype at = 0, unit = 0;
    for (size_t k = 0; k < offsets.size(); ++k) {
        // An out-of-range offset keeps -1 and does not move the walk.
        if (offsets[k] < 0 || offsets[k] > utf8.size())
            continue;
        // For "é;x" (bytes c3 a9 3b 78) and the pair 0..3: é is two bytes and one unit, ';' one
        // and one, so the range is start 0, length 2.
        while (at < offsets[k]) {
            const auto lead = static_cast<unsigned char>(utf8.at(at));
            // Width comes from the lead byte; a byte from 0x80 to 0xBF taken as a lead counts as
            // one.
            const qsizetype width = lead < 0x80 ? 1 : lead >= 0xF0 ? 4
                : lead >= 0xE0                                     ? 3
                : lead >= 0xC0                                     ? 2
                                                                   : 1;
            // A four-byte character is a surrogate pair in UTF-16 and counts two units; every
            // shorter one counts one.
            unit += width == 4 ? 2 : 1;
            at += width;
        }
        // An offset inside a character is overshot by the walk and stays -1.
        if (at == offsets[k])
            units[k] = unit;
    }
    const auto utf16At = [&](qint64 offset) {
        // Every offset looked up here is in offsets, so lower_bound finds it exactly.
        return units[size_t(std::lower_bound(offsets.begin(), offsets.end(), offset) - offsets.begin())];
    };

    QList<StatementRange> ranges;
    for (const QList<qint64>& bounds : pairs) {
        if (bounds.size() != 2)
            continue;
        const qint64 start = bounds[0];
        const qint64 end = bounds[1];
        if (start < 0 || end < start || end > utf8.size())
            continue;
        const qsizetype from = utf16At(start);
        const qsizetype to = utf16At(end);
        if (from < 0 || to < 0)
            continue;
        ranges.append({from, to - from});
    }
    return ranges;
}
