#include "engine/EngineConnection.h"

#include "engine/BackgroundPool.h"
#include "engine/EngineDecoder.h"
#include "engine/JsonText.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// Copies an engine text and hands it straight back to the engine.
QByteArray takeEngineText(char* text, const QByteArray& whenNull)
{
    if (!text)
        return whenNull;
    QByteArray copy(text);
    engine_string_free(text);
    return copy;
}

EngineError closedError()
{
    return {QStringLiteral("CLOSED"), QStringLiteral("The connection is closed"), std::nullopt};
}

}  // namespace

EngineConnection::EngineConnection(OvrinConn* handle, Dialect dialect, const QString& label, EngineCalls calls)
    : handle_(handle), dialect_(dialect), calls_(calls), queue_(QStringLiteral("ovrin.connection.") + label)
{
}

EngineConnection::Pointer EngineConnection::adopt(OvrinConn* handle, Dialect dialect, const QString& label,
                                                  EngineCalls calls)
{
    return Pointer(new EngineConnection(handle, dialect, label, calls));
}

EngineConnection::~EngineConnection()
{
    // Nothing of ours is queued any more (queued work holds a reference). A PostgreSQL or SSH
    // close can wait on the network, so it goes to the background rather than blocking
    // whichever thread let go last, which may be the GUI thread.
    if (!closed_) {
        closed_ = true;
        BackgroundPool::run([close = calls_.close, handle = handle_] { close(handle); });
    }
}

void EngineConnection::connect(const QJsonObject& config, Dialect dialect, const QString& label,
                               MainThread::Receiver receiver, EngineCallback<Pointer> done, EngineCalls calls)
{
    BackgroundPool::run([options = jsonText(config), dialect, label, receiver, done = std::move(done), calls] {
        char* errorText = nullptr;
        OvrinConn* handle = calls.connect(options.constData(), &errorText);
        if (handle) {
            Pointer connection = adopt(handle, dialect, label, calls);
            MainThread::post(receiver, [done, connection] { done(connection); });
            return;
        }
        const EngineError error = EngineError::parse(takeEngineText(errorText, QByteArray()));
        MainThread::post(receiver, [done, error] { done(error); });
    });
}

template <class T>
void EngineConnection::onQueue(std::function<EngineResult<T>()> body, MainThread::Receiver receiver,
                               EngineCallback<T> done)
{
    queue_.post([self = shared_from_this(), body = std::move(body), receiver, done = std::move(done)]() mutable {
        EngineResult<T> outcome = body();
        MainThread::post(receiver, [done = std::move(done), outcome = std::move(outcome)] { done(outcome); });
    });
}

OvrinConn* EngineConnection::openHandle() const
{
    std::lock_guard lock(closeMutex_);
    return closed_ ? nullptr : handle_;
}

void EngineConnection::runQuery(const QJsonObject& request, MainThread::Receiver receiver,
                                EngineCallback<std::shared_ptr<const QueryResult>> done)
{
    using Outcome = EngineResult<std::shared_ptr<const QueryResult>>;
    onQueue<std::shared_ptr<const QueryResult>>(
        [this, text = jsonText(request)]() -> Outcome {
            OvrinConn* handle = openHandle();
            if (!handle)
                return closedError();
            char* errorText = nullptr;
            if (OvrinResult* result = calls_.query(handle, text.constData(), &errorText))
                return std::shared_ptr<const QueryResult>(std::make_shared<QueryResult>(result));
            return EngineError::parse(takeEngineText(errorText, QByteArray()));
        },
        std::move(receiver), std::move(done));
}

void EngineConnection::query(const QString& sql, qint64 maxRows, MainThread::Receiver receiver,
                             EngineCallback<std::shared_ptr<const QueryResult>> done)
{
    runQuery(QJsonObject{{QStringLiteral("sql"), sql}, {QStringLiteral("max_rows"), maxRows}}, std::move(receiver),
             std::move(done));
}

void EngineConnection::request(const QString& op, QJsonObject params, MainThread::Receiver receiver,
                               EngineCallback<QJsonValue> done)
{
    params.insert(QStringLiteral("op"), op);
    onQueue<QJsonValue>(
        [this, text = jsonText(params)]() -> EngineResult<QJsonValue> {
            OvrinConn* handle = openHandle();
            if (!handle)
                return closedError();
            return replyValue(takeEngineText(calls_.request(handle, text.constData()), QByteArrayLiteral("{}")));
        },
        std::move(receiver), std::move(done));
}

EngineResult<QJsonValue> EngineConnection::replyValue(const QByteArray& reply)
{
    const QJsonDocument doc = QJsonDocument::fromJson(reply);
    if (doc.isObject() && doc.object().contains(QLatin1String("ok")))
        return doc.object().value(QLatin1String("ok"));
    return EngineError::parse(reply);
}

void EngineConnection::cancel()
{
    BackgroundPool::run([self = shared_from_this()] {
        // Holding the lock through the engine's cancel keeps the close from releasing the
        // handle underneath it; a cancel that arrives after the close finds nothing to stop.
        std::lock_guard lock(self->closeMutex_);
        if (!self->closed_)
            self->calls_.cancel(self->handle_);
    });
}

void EngineConnection::close()
{
    queue_.post([self = shared_from_this()] {
        {
            std::lock_guard lock(self->closeMutex_);
            if (self->closed_)
                return;
            self->closed_ = true;
        }
        self->calls_.close(self->handle_);
    });
}

QList<StatementRange> EngineConnection::splitStatements(const QString& sql, Dialect dialect)
{
    const QByteArray utf8 = sql.toUtf8();
    const QByteArray dialectName = dialectText(dialect).toLatin1();
    return statementRanges(
        takeEngineText(engine_split_statements(utf8.constData(), dialectName.constData()), QByteArrayLiteral("[]")),
        sql);
}

QList<StatementRange> EngineConnection::statementRanges(const QByteArray& reply, const QString& sql)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(reply, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isArray())
        return {};
    const QJsonArray pairs = doc.array();
    for (const QJsonValue& pair : pairs) {
        if (!pair.isArray())
            return {};
        for (const QJsonValue& offset : pair.toArray())
            if (!offset.isDouble() || offset.toInteger(0) != offset.toInteger(1))
                return {};
    }

    // UTF-16 position of every UTF-8 byte offset that starts a character (and of the end);
    // -1 inside a character. Built from the same encoding the engine was given.
    const QByteArray utf8 = sql.toUtf8();
    QList<qsizetype> utf16At(utf8.size() + 1, -1);
    qsizetype units = 0;
    for (qsizetype i = 0; i < utf8.size();) {
        utf16At[i] = units;
        const auto lead = static_cast<unsigned char>(utf8.at(i));
        const qsizetype width = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        units += width == 4 ? 2 : 1;
        i += width;
    }
    utf16At[utf8.size()] = units;

    QList<StatementRange> ranges;
    for (const QJsonValue& pair : pairs) {
        const QJsonArray bounds = pair.toArray();
        if (bounds.size() != 2)
            continue;
        const qint64 start = bounds.at(0).toInteger();
        const qint64 end = bounds.at(1).toInteger();
        if (start < 0 || end < start || end > utf8.size())
            continue;
        const qsizetype from = utf16At.at(start);
        const qsizetype to = utf16At.at(end);
        if (from < 0 || to < 0)
            continue;
        ranges.append({from, to - from});
    }
    return ranges;
}
