// Runs an engine operation from the GUI thread and spins a real event loop until its
// callback arrives (or a generous safety limit passes, so a broken build fails instead of
// hanging).
#pragma once

#include "engine/EngineConnection.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <functional>
#include <optional>

// Holds what one engine call delivered. While no callback has arrived before the time limit, the
// outcome stays empty. onGuiThread records whether the callback ran on the application's main
// thread, so tests can check that answers come back on the GUI thread.
template <class T>
struct Awaited {
    std::optional<Expected<T, EngineError>> outcome;
    bool onGuiThread = false;
};

// Passes start a receiver object that lives only for this call, plus a callback that stores the
// outcome, notes the current thread and quits the loop. The loop runs only if no outcome arrived
// while start ran. A quit() issued before exec() has no effect, so without that check a callback
// that answered at once would leave exec() waiting out the whole limit.
template <class T>
Awaited<T> awaitEngine(const std::function<void(MainThread::Receiver, EngineCallback<T>)>& start)
{
    Awaited<T> awaited;
    QObject receiver;
    QEventLoop loop;
    start(&receiver, [&](Expected<T, EngineError> outcome) {
        awaited.outcome = std::move(outcome);
        awaited.onGuiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        loop.quit();
    });
    // 120000 ms is two minutes. The timer's context is the loop, so the timer goes away with it.
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    if (!awaited.outcome)
        loop.exec();
    return awaited;
}

// Connects with a fixed label. Elsewhere that label shows up as the queue label and, shortened, as
// the queue thread's name.
inline Awaited<EngineConnection::Pointer> awaitConnect(const QJsonObject& config, Dialect dialect,
                                                       EngineCalls calls = EngineCalls::real())
{
    return awaitEngine<EngineConnection::Pointer>([&](MainThread::Receiver r, EngineCallback<EngineConnection::Pointer> done) {
        EngineConnection::connect(config, dialect, QStringLiteral("7E1C4D02-5B8A-4F31-9D7E-2A6B0C3F4E51"), r,
                                  std::move(done), calls);
    });
}

// maxRows defaults to 1000.
inline Awaited<std::shared_ptr<const QueryResult>> awaitQuery(EngineConnection& connection, const QString& sql,
                                                              qint64 maxRows = 1000)
{
    return awaitEngine<std::shared_ptr<const QueryResult>>(
        [&](MainThread::Receiver r, EngineCallback<std::shared_ptr<const QueryResult>> done) {
            connection.query(sql, maxRows, r, std::move(done));
        });
}

inline Awaited<QJsonValue> awaitRequest(EngineConnection& connection, const QString& op,
                                        const QJsonObject& params = {})
{
    return awaitEngine<QJsonValue>([&](MainThread::Receiver r, EngineCallback<QJsonValue> done) {
        connection.request(op, params, r, std::move(done));
    });
}

// Like awaitRequest, but the reply is decoded into T by requestAs, so a mismatch arrives as an
// error outcome.
template <class T>
Awaited<T> awaitRequestAs(EngineConnection& connection, const QString& op, const QJsonObject& params = {})
{
    return awaitEngine<T>([&](MainThread::Receiver r, EngineCallback<T> done) {
        connection.requestAs<T>(op, params, r, std::move(done));
    });
}
