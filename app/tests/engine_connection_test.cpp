// EngineConnection against the real engine: SQLite files and the PostgreSQL test server,
// with a real event loop; the engine's close is counted through the connection's call seam.
#include "base/BackgroundPool.h"
#include "engine/ColumnsReply.h"
#include "engine/CountReply.h"
#include "engine/DBObject.h"
#include "engine/EngineConnection.h"
#include "engine/EngineDecoder.h"
#include "base/JsonText.h"
#include "engine/ServerInfo.h"
#include "engine_await.h"
#include "stalling_proxy.h"
#include "wait_until.h"
#include "test_servers.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sqlite3.h>

namespace {

// The counting seam: each wrapper records what reached the engine, then calls it.
struct EngineLog {
    // Guards every field below. The wrappers write from engine and background threads while the
    // test reads on the GUI thread.
    std::mutex mutex;
    // Order in which "close", "query returned" and "request" reached or left the engine, so tests
    // can compare exact sequences.
    std::vector<std::string> events;
    // Handles already closed and not handed out again by a later connect. A cancel on one of these
    // counts as a cancel on a closed handle.
    std::set<OvrinConn*> closedHandles;
    int closes = 0;
    int cancels = 0;
    int cancelsOnClosedHandle = 0;
    // queriesStarted grows before the engine's query begins and queriesReturned after it returns.
    // Tests wait on the first to know a query is inside the engine.
    int queriesStarted = 0;
    int queriesReturned = 0;

    // Called in each fixture's SetUp and between rounds of looping tests. Without it, counts would
    // carry over from earlier connections.
    void reset()
    {
        std::lock_guard lock(mutex);
        events.clear();
        closedHandles.clear();
        closes = cancels = cancelsOnClosedHandle = queriesStarted = queriesReturned = 0;
    }
};
EngineLog engineLog;

// Where each kind of engine call ran: the thread's id and name.
struct CallThread {
    std::thread::id id;
    std::string name;
};
std::mutex callThreadsMutex;
// One entry per call kind, so the last call of each kind overwrites earlier ones.
std::map<std::string, CallThread> callThreads;

void recordThread(const std::string& call)
{
    // 16 bytes holds the longest thread name pthread allows: 15 characters plus the terminating
    // NUL.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::lock_guard lock(callThreadsMutex);
    callThreads[call] = {std::this_thread::get_id(), name};
}

OvrinConn* countingConnect(const char* options, char** error)
{
    recordThread("connect");
    OvrinConn* handle = engine_connect(options, error);
    std::lock_guard lock(engineLog.mutex);
    // Without this erase, a cancel on a new connection at a reused address would be counted as a
    // cancel on a closed handle.
    engineLog.closedHandles.erase(handle);  // a new connection may reuse a freed address
    return handle;
}

void countingClose(OvrinConn* handle)
{
    recordThread("close");
    {
        std::lock_guard lock(engineLog.mutex);
        ++engineLog.closes;
        engineLog.events.push_back("close");
        engineLog.closedHandles.insert(handle);
    }
    engine_close(handle);
}

OvrinResult* countingQuery(OvrinConn* handle, const char* request, char** error)
{
    recordThread("query");
    {
        std::lock_guard lock(engineLog.mutex);
        ++engineLog.queriesStarted;
    }
    OvrinResult* result = engine_query(handle, request, error);
    std::lock_guard lock(engineLog.mutex);
    engineLog.events.push_back("query returned");
    ++engineLog.queriesReturned;
    return result;
}

char* countingRequest(OvrinConn* handle, const char* request)
{
    recordThread("request");
    {
        std::lock_guard lock(engineLog.mutex);
        engineLog.events.push_back("request");
    }
    return engine_request(handle, request);
}

void countingCancel(OvrinConn* handle)
{
    recordThread("cancel");
    {
        // The closed-handle check and the cancel count are taken under the same lock that
        // countingClose uses to mark the handle. The two cannot interleave half-way.
        std::lock_guard lock(engineLog.mutex);
        ++engineLog.cancels;
        if (engineLog.closedHandles.count(handle))
            ++engineLog.cancelsOnClosedHandle;
    }
    engine_cancel(handle);
}

// A cancel the engine forgets: the first of each connection is lost, as one that reaches the
// engine just before it begins the call.
std::atomic<int> forgettingCancels{0};
void forgettingCancel(OvrinConn* handle)
{
    // The post-increment sees 0 only on the very first call, which is dropped. Every later call is
    // forwarded to countingCancel. The counter is shared by all connections, so a test must reset
    // it before opening.
    if (forgettingCancels++ > 0)
        countingCancel(handle);
}

// Routes connect, close, query, request and cancel through the counting wrappers above.
EngineCalls countingCalls()
{
    EngineCalls calls;
    calls.connect = &countingConnect;
    calls.close = &countingClose;
    calls.query = &countingQuery;
    calls.request = &countingRequest;
    calls.cancel = &countingCancel;
    return calls;
}

// Lets go of the connection and waits until the engine's close for it has been counted and
// the connection is gone, then until the background pool is idle; a second close would have
// been counted by then.
void dropAndWaitForClose(EngineConnection::Pointer& connection, int expectedCloses)
{
    // The weak pointer shows when the last reference is gone, wherever it was held, including a
    // work item still running on the connection's queue.
    std::weak_ptr<EngineConnection> gone = connection;
    connection.reset();
    QDeadlineTimer safety(120000);
    auto closes = [] {
        std::lock_guard lock(engineLog.mutex);
        return engineLog.closes;
    };
    // processEvents lets answers posted to the GUI thread run, and those may hold or release
    // references. The 1 ms sleep keeps the loop from spinning.
    while ((!gone.expired() || closes() < expectedCloses) && !safety.hasExpired()) {
        QCoreApplication::processEvents();
        QThread::msleep(1);
    }
    if (safety.hasExpired())
        ADD_FAILURE() << "the connection was never released";
    // Once the expected close is counted, waiting for the pool means any further background close
    // would already have been counted when the caller checks engineLog.closes.
    BackgroundPool::waitForDone();
}

// A query that only stops when it is interrupted.
const QString endlessSqliteQuery =
    QStringLiteral("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c");

// Cancels again and again until the query's outcome arrives: a cancel that lands before the
// statement starts has nothing to stop.
Awaited<std::shared_ptr<const QueryResult>> runUntilCancelled(EngineConnection::Pointer connection, const QString& sql)
{
    // The timer only fires inside the loop awaitEngine runs after start returns, so every cancel
    // uses the id stored by the query call.
    EngineConnection::CallId id = 0;
    QTimer canceller;
    // The lambda holds its own copy of the pointer, so the connection stays alive as long as the
    // timer can fire.
    QObject::connect(&canceller, &QTimer::timeout, [connection, &id] { connection->cancel(id); });
    canceller.start(25);
    auto awaited = awaitEngine<std::shared_ptr<const QueryResult>>(
        [&](MainThread::Receiver r, EngineCallback<std::shared_ptr<const QueryResult>> done) {
            id = connection->query(sql, 1000, r, std::move(done));
        });
    canceller.stop();
    BackgroundPool::waitForDone();  // no stray cancel may hit the next statement
    return awaited;
}

// Each test gets a fresh temporary directory. Its SQLite file test.db is opened through the engine
// with the config below.
class SqliteConnectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        engineLog.reset();
    }

    QJsonObject config() const
    {
        return {{QStringLiteral("kind"), QStringLiteral("sqlite")}, {QStringLiteral("path"), dir.filePath("test.db")}};
    }

    // On failure it records a test failure and returns null. Callers follow with ASSERT_TRUE so
    // the test stops there.
    EngineConnection::Pointer open(EngineCalls calls = EngineCalls::real())
    {
        auto awaited = awaitConnect(config(), Dialect::sqlite, calls);
        if (!awaited.outcome || !awaited.outcome->has_value()) {
            ADD_FAILURE() << "connect failed: "
                          << (awaited.outcome ? awaited.outcome->error().message.toStdString() : "no answer");
            return nullptr;
        }
        return awaited.outcome->value();
    }

    QTemporaryDir dir;
};

TEST_F(SqliteConnectionTest, RunsScriptOnItsQueueAndReadsCellsOnTheGuiThread)
{
    auto connection = open();
    ASSERT_TRUE(connection);
    EXPECT_EQ(connection->dialect(), Dialect::sqlite);
    // The queue label is a fixed prefix followed by the label that awaitConnect passes to connect.
    EXPECT_EQ(connection->queueLabel(), QStringLiteral("ovrin.connection.7E1C4D02-5B8A-4F31-9D7E-2A6B0C3F4E51"));

    // 9007199254740993 is 2^53 + 1, which a double cannot hold exactly (it would round to ...992).
    // Seeing the exact digits in the display text shows the cell never went through a double.
    auto awaited = awaitQuery(*connection, QStringLiteral("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, big INTEGER);"
                                                          "INSERT INTO t VALUES (1, 'Åse', 9007199254740993), (2, NULL, -1), (3, 'tre', 0);"
                                                          "SELECT id, name, big FROM t ORDER BY id"));
    ASSERT_TRUE(awaited.outcome);
    EXPECT_TRUE(awaited.onGuiThread);
    ASSERT_TRUE(awaited.outcome->has_value()) << awaited.outcome->error().message.toStdString();
    const auto& result = awaited.outcome->value();

    EXPECT_EQ(result->rowCount(), 3);
    EXPECT_EQ(result->columnCount(), 3);
    ASSERT_EQ(result->meta().columns.size(), 3);
    EXPECT_EQ(result->meta().columns[1], (ResultColumn{QStringLiteral("name"), QStringLiteral("TEXT"), false}));
    EXPECT_TRUE(result->meta().columns[0].numeric);
    // The script has three statements, and the rows come from the last one, the SELECT.
    EXPECT_EQ(result->meta().statements, 3);
    EXPECT_EQ(result->meta().hiddenLeading, 0);

    EXPECT_EQ(result->displayText(0, 1, QueryResult::gridMaxChars), QStringLiteral("Åse"));
    EXPECT_EQ(result->displayText(0, 2, QueryResult::gridMaxChars), QStringLiteral("9007199254740993"));
    EXPECT_EQ(result->displayText(1, 1, QueryResult::gridMaxChars), std::nullopt);  // NULL
    // Row 3 is one past the last row, and it reads as nullopt just as a NULL cell does.
    EXPECT_EQ(result->displayText(3, 0, QueryResult::gridMaxChars), std::nullopt);  // past the last row
    EXPECT_EQ(result->value(2, 1), QStringLiteral("tre"));

    // The result outlives its connection.
    connection->close();
    connection.reset();
    BackgroundPool::waitForDone();
    EXPECT_EQ(result->value(0, 1), QStringLiteral("Åse"));
}

TEST_F(SqliteConnectionTest, TypedRequestsDecodeIntoTheirRecords)
{
    auto connection = open();
    ASSERT_TRUE(connection);
    ASSERT_TRUE(awaitQuery(*connection, QStringLiteral("CREATE TABLE items(id INTEGER PRIMARY KEY, label TEXT NOT NULL);"
                                                       "INSERT INTO items(label) VALUES ('a'), ('b')"))
                    .outcome->has_value());

    auto info = awaitRequestAs<ServerInfo>(*connection, QStringLiteral("server_info"));
    ASSERT_TRUE(info.outcome && info.outcome->has_value()) << info.outcome->error().message.toStdString();
    EXPECT_TRUE(info.onGuiThread);
    EXPECT_TRUE(info.outcome->value().version.startsWith(QStringLiteral("SQLite ")));
    EXPECT_EQ(info.outcome->value().path, dir.filePath("test.db"));

    auto list = awaitRequestAs<QList<DBObject>>(*connection, QStringLiteral("objects"));
    ASSERT_TRUE(list.outcome && list.outcome->has_value());
    ASSERT_EQ(list.outcome->value().size(), 1);
    // The single table's id as the objects reply reports it.
    EXPECT_EQ(list.outcome->value()[0].id(), QStringLiteral("table:items:"));

    // A reply that does not fit the record fails as DECODE.
    auto misfit = awaitRequestAs<ColumnsReply>(*connection, QStringLiteral("objects"));
    ASSERT_TRUE(misfit.outcome && !misfit.outcome->has_value());
    EXPECT_EQ(misfit.outcome->error().code, QStringLiteral("DECODE"));

    auto columns = awaitRequest(*connection, QStringLiteral("columns"), {{QStringLiteral("table"), QStringLiteral("items")}});
    ASSERT_TRUE(columns.outcome && columns.outcome->has_value());
    const auto reply = engineDecoder.decode<ColumnsReply>(columns.outcome->value());
    ASSERT_TRUE(reply) << reply.error().toStdString();
    ASSERT_EQ(reply.value().columns.size(), 2);
    // id is the table's INTEGER PRIMARY KEY, label is NOT NULL, and such a table has a rowid.
    EXPECT_EQ(reply.value().columns[0].primaryKey, 1);
    EXPECT_FALSE(reply.value().columns[1].nullable);
    EXPECT_TRUE(reply.value().rowid);

    // A browse over all of items with no order, no filters and a limit of 10. Its count comes back
    // exact: two rows, not estimated.
    const QJsonObject browse{{QStringLiteral("schema"), QStringLiteral("main")},
                             {QStringLiteral("table"), QStringLiteral("items")},
                             {QStringLiteral("limit"), 10},
                             {QStringLiteral("offset"), 0},
                             {QStringLiteral("order"), QJsonArray()},
                             {QStringLiteral("filters"), QJsonArray()},
                             {QStringLiteral("with_rowid"), false}};
    auto count = awaitRequest(*connection, QStringLiteral("count"), {{QStringLiteral("browse"), browse}});
    ASSERT_TRUE(count.outcome && count.outcome->has_value()) << count.outcome->error().message.toStdString();
    EXPECT_EQ(engineDecoder.decode<CountReply>(count.outcome->value()).value(), (CountReply{2, false}));

    // The op argument wins over an "op" already in the parameters.
    auto unknown = awaitRequest(*connection, QStringLiteral("nope"), {{QStringLiteral("op"), QStringLiteral("objects")}});
    ASSERT_TRUE(unknown.outcome);
    ASSERT_FALSE(unknown.outcome->has_value());
    EXPECT_EQ(unknown.outcome->error(), (EngineError{QStringLiteral("REQUEST"), QStringLiteral("Unknown request nope"), {}}));
}

TEST_F(SqliteConnectionTest, FailuresArriveAsEngineErrors)
{
    // A file in a folder that does not exist cannot be opened, so this fails as CONNECT.
    QJsonObject missingFolder = config();
    missingFolder[QStringLiteral("path")] = dir.filePath("no/such/folder/x.db");
    auto failed = awaitConnect(missingFolder, Dialect::sqlite);
    ASSERT_TRUE(failed.outcome);
    EXPECT_TRUE(failed.onGuiThread);
    ASSERT_FALSE(failed.outcome->has_value());
    EXPECT_EQ(failed.outcome->error().code, QStringLiteral("CONNECT"));

    // This config has a path but no "kind", and it fails as REQUEST rather than CONNECT.
    auto unreadable = awaitConnect({{QStringLiteral("path"), QStringLiteral("x.db")}}, Dialect::sqlite);
    ASSERT_TRUE(unreadable.outcome && !unreadable.outcome->has_value());
    EXPECT_EQ(unreadable.outcome->error().code, QStringLiteral("REQUEST"));

    auto connection = open();
    ASSERT_TRUE(connection);
    auto bad = awaitQuery(*connection, QStringLiteral("SELECT * FROM missing_table"));
    ASSERT_TRUE(bad.outcome && !bad.outcome->has_value());
    EXPECT_EQ(bad.outcome->error().code, QStringLiteral("QUERY"));
    EXPECT_TRUE(bad.outcome->error().message.contains(QStringLiteral("missing_table")));

    // runQuery is given parameters with max_rows but no SQL, and the answer is REQUEST "Nothing to
    // run".
    auto nothing = awaitEngine<std::shared_ptr<const QueryResult>>([&](auto r, auto done) {
        connection->runQuery({{QStringLiteral("max_rows"), 5}}, r, std::move(done));
    });
    ASSERT_TRUE(nothing.outcome && !nothing.outcome->has_value());
    EXPECT_EQ(nothing.outcome->error(), (EngineError{QStringLiteral("REQUEST"), QStringLiteral("Nothing to run"), {}}));
}

TEST_F(SqliteConnectionTest, CancelStopsALongQueryWithCancelled)
{
    auto connection = open();
    ASSERT_TRUE(connection);
    // The endless query only ends through a cancel, so the only outcome it can give is the exact
    // CANCELLED error checked below.
    auto awaited = runUntilCancelled(connection, endlessSqliteQuery);
    ASSERT_TRUE(awaited.outcome);
    ASSERT_FALSE(awaited.outcome->has_value());
    EXPECT_EQ(awaited.outcome->error(), (EngineError{QStringLiteral("CANCELLED"), QStringLiteral("Query cancelled"), {}}));

    // The connection goes on working after the cancel.
    auto next = awaitQuery(*connection, QStringLiteral("SELECT 41 + 1"));
    ASSERT_TRUE(next.outcome && next.outcome->has_value());
    EXPECT_EQ(next.outcome->value()->value(0, 0), QStringLiteral("42"));
}

// One cancel of a running call stops it, even when the engine forgets it (it reached the
// engine as it was beginning the call): the cancel goes again while the call runs.
TEST_F(SqliteConnectionTest, OneCancelStopsTheCallThoughTheEngineForgotIt)
{
    EngineCalls calls = countingCalls();
    calls.cancel = &forgettingCancel;
    // The counter is global, so it is reset here. That way the very first cancel of this
    // connection is the one dropped.
    forgettingCancels = 0;
    auto connection = open(calls);
    ASSERT_TRUE(connection);
    std::optional<Expected<std::shared_ptr<const QueryResult>, EngineError>> outcome;
    QObject receiver;
    const EngineConnection::CallId id = connection->query(endlessSqliteQuery, 1000, &receiver,
                                                          [&](auto result) { outcome = std::move(result); });
    // Waits until the query is in the engine, so the single cancel below targets a running call
    // rather than a queued one.
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(engineLog.mutex);
        return engineLog.queriesStarted == 1;
    }));
    connection->cancel(id);
    // Ten seconds for the connection to send the cancel again on its own. The later loop only
    // keeps cancelling so that a failure here cannot leave the endless query running.
    const bool ended = waitUntil([&] { return outcome.has_value(); }, 10000);
    EXPECT_TRUE(ended) << "the call ran on after its one cancel was forgotten";
    while (!outcome) {
        connection->cancel(id);
        waitUntil([&] { return outcome.has_value(); }, 100);
    }
    BackgroundPool::waitForDone();
    ASSERT_FALSE(outcome->has_value());
    EXPECT_EQ(outcome->error().code, QStringLiteral("CANCELLED"));
    // At least two cancels reached the engine's cancel: the first, which was dropped, and at least
    // one repeat.
    EXPECT_GE(forgettingCancels.load(), 2);
    dropAndWaitForClose(connection, 1);
}

TEST_F(SqliteConnectionTest, HandleIsReleasedExactlyOnce)
{
    enum class Ending { closeTwiceThenDrop,
                        closeThenDrop,
                        dropOnly,
                        dropInsideCallback };
    // Four ways a connection can end. In each, the engine's close must be counted exactly once.
    for (Ending ending : {Ending::closeTwiceThenDrop, Ending::closeThenDrop, Ending::dropOnly, Ending::dropInsideCallback}) {
        engineLog.reset();
        auto connection = open(countingCalls());
        ASSERT_TRUE(connection);
        switch (ending) {
        case Ending::closeTwiceThenDrop:
            connection->close();
            connection->close();
            break;
        case Ending::closeThenDrop:
            connection->close();
            break;
        case Ending::dropOnly:
            break;
        case Ending::dropInsideCallback: {
            // The GUI side lets go while the query's work item still holds the connection,
            // so the last reference goes on the connection's own queue thread.
            bool answered = false;
            // The unguarded receiver ties the callback to no object. dropAndWaitForClose then
            // releases the GUI side's reference while the query's work item still holds the
            // connection.
            connection->query(QStringLiteral("SELECT 1"), 10, MainThread::Receiver::unguarded(), [&answered](auto) { answered = true; });
            dropAndWaitForClose(connection, 1);
            // The answer is posted to the GUI thread, so it runs only when events are processed.
            QCoreApplication::processEvents();
            EXPECT_TRUE(answered);
            break;
        }
        }
        // For dropInsideCallback the pointer is already empty, so this call only checks again that
        // no second close follows.
        dropAndWaitForClose(connection, 1);
        std::lock_guard lock(engineLog.mutex);
        EXPECT_EQ(engineLog.closes, 1) << "ending " << static_cast<int>(ending);
    }
}

TEST_F(SqliteConnectionTest, ConnectionForAWindowThatWentAwayIsClosed)
{
    // The window is destroyed before connect can answer. The callback must never run, and the
    // handle opened for it must still be closed once.
    auto window = std::make_unique<QObject>();
    bool answered = false;
    EngineConnection::connect(
        config(), Dialect::sqlite, QStringLiteral("gone"), window.get(),
        [&answered](auto) { answered = true; }, countingCalls());
    window.reset();
    QDeadlineTimer safety(120000);
    auto closes = [] {
        std::lock_guard lock(engineLog.mutex);
        return engineLog.closes;
    };
    while (closes() < 1 && !safety.hasExpired()) {
        QCoreApplication::processEvents();
        QThread::msleep(1);
    }
    BackgroundPool::waitForDone();
    EXPECT_FALSE(answered);
    EXPECT_EQ(closes(), 1);
}

// How many queries have reached the engine, waiting (with a generous limit) for `count`.
bool waitForQueriesStarted(int count)
{
    QDeadlineTimer safety(120000);
    for (;;) {
        {
            std::lock_guard lock(engineLog.mutex);
            if (engineLog.queriesStarted >= count)
                return true;
        }
        if (safety.hasExpired())
            return false;
        QCoreApplication::processEvents();
        QThread::msleep(1);
    }
}

TEST_F(SqliteConnectionTest, CloseWaitsForTheRunningQueryAndLaterCallsNeverReachTheEngine)
{
    auto connection = open(countingCalls());
    ASSERT_TRUE(connection);

    QObject receiver;
    QEventLoop loop;
    std::optional<Expected<std::shared_ptr<const QueryResult>, EngineError>> running;
    const EngineConnection::CallId id = connection->query(endlessSqliteQuery, 10, &receiver, [&](auto outcome) {
        running = std::move(outcome);
        loop.quit();
    });
    // Running, not still queued: a cancel that came first would keep it from the engine.
    ASSERT_TRUE(waitForQueriesStarted(1));
    // The close is queued while the query runs. It must wait for the query to return before
    // releasing the handle.
    connection->close();
    QTimer canceller;
    // The timer holds only a weak pointer, so it never keeps the connection alive. It repeats
    // every 25 ms because a cancel that lands too early is not kept by the engine.
    QObject::connect(&canceller, &QTimer::timeout, [weak = std::weak_ptr(connection), id] {
        if (auto c = weak.lock())
            c->cancel(id);
    });
    canceller.start(25);
    loop.exec();
    canceller.stop();
    ASSERT_TRUE(running);
    EXPECT_EQ(running->error().code, QStringLiteral("CANCELLED"));

    // Queued behind the close: answered without touching the engine.
    auto after = awaitRequest(*connection, QStringLiteral("objects"));
    ASSERT_TRUE(after.outcome && !after.outcome->has_value());
    EXPECT_EQ(after.outcome->error().code, QStringLiteral("CLOSED"));
    // A cancel after the close must not reach the closed handle; cancelsOnClosedHandle checks
    // that.
    connection->cancel(id);
    dropAndWaitForClose(connection, 1);

    std::lock_guard lock(engineLog.mutex);
    // "query returned" comes before "close", which shows the close waited for the query. There is
    // no "request" event because the later request never reached the engine.
    EXPECT_EQ(engineLog.events, (std::vector<std::string>{"query returned", "close"}));
    EXPECT_EQ(engineLog.cancelsOnClosedHandle, 0);
}

TEST_F(SqliteConnectionTest, QueuedCallsAreCancelledOrDroppedWithoutReachingTheEngine)
{
    auto connection = open(countingCalls());
    ASSERT_TRUE(connection);
    QObject window;
    std::map<std::string, EngineError> errors;
    std::vector<int> sortsAnswered;

    // Holds the queue while the others wait behind it.
    const auto blocker = connection->query(endlessSqliteQuery, 10, &window, [&](auto outcome) {
        errors.emplace("blocker", outcome.error());
    });
    ASSERT_TRUE(waitForQueriesStarted(1));

    // Stop pressed on a call that waits: it answers CANCELLED and never runs.
    const auto stopped = connection->request(QStringLiteral("objects"), {}, &window, [&](auto outcome) {
        errors.emplace("stopped", outcome.error());
    });
    connection->cancel(stopped);

    // Five quick sort clicks: each supersedes the one before, so only the last one runs.
    Generation sorts;
    for (int i = 1; i <= 5; ++i)
        connection->query(QStringLiteral("SELECT %1").arg(i), 10, MainThread::Receiver(&window, sorts.next()),
                          [&sortsAnswered, i](auto outcome) {
                              EXPECT_TRUE(outcome.has_value());
                              sortsAnswered.push_back(i);
                          });

    // A call for a window that closed before its turn.
    bool goneAnswered = false;
    {
        // closedWindow is destroyed at the end of this block, before the queue reaches its
        // request, so the callback must never run.
        QObject closedWindow;
        connection->request(QStringLiteral("server_info"), {}, &closedWindow, [&](auto) { goneAnswered = true; });
    }

    // The engine keeps no cancel that lands before its query began; a loaded machine can get
    // there first, so Stop is pressed until the blocker answers.
    QDeadlineTimer safety(120000);
    while (!errors.count("blocker") && !safety.hasExpired()) {
        connection->cancel(blocker);
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    while (sortsAnswered.empty() && !safety.hasExpired()) {
        QCoreApplication::processEvents();
        QThread::msleep(1);
    }
    // Anything still on its way comes before an answer to a later call.
    ASSERT_TRUE(awaitQuery(*connection, QStringLiteral("SELECT 0")).outcome->has_value());

    EXPECT_EQ(errors["blocker"].code, QStringLiteral("CANCELLED"));
    EXPECT_EQ(errors["stopped"], (EngineError{QStringLiteral("CANCELLED"), QStringLiteral("Query cancelled"), {}}));
    EXPECT_EQ(sortsAnswered, std::vector<int>{5});
    EXPECT_FALSE(goneAnswered);
    std::lock_guard lock(engineLog.mutex);
    EXPECT_EQ(engineLog.queriesStarted, 3);  // the blocker, the last sort, the final check
    // Neither the stopped objects request nor the server_info request for the closed window
    // reached the engine.
    EXPECT_EQ(std::count(engineLog.events.begin(), engineLog.events.end(), "request"), 0);
}

TEST_F(SqliteConnectionTest, CancelByAFinishedIdLeavesTheNextCallAlone)
{
    auto connection = open(countingCalls());
    ASSERT_TRUE(connection);
    EngineConnection::CallId first = 0;
    auto done = awaitEngine<std::shared_ptr<const QueryResult>>([&](auto r, auto callback) {
        first = connection->query(QStringLiteral("SELECT 1"), 10, r, std::move(callback));
    });
    ASSERT_TRUE(done.outcome && done.outcome->has_value());

    // A Stop meant for the finished call arrives while the next one runs.
    auto next = awaitEngine<std::shared_ptr<const QueryResult>>([&](auto r, auto callback) {
        // Counting to 2,000,000 takes long enough that the cancel below arrives while this query
        // runs. The result must still be the full count.
        const auto second = connection->query(
            QStringLiteral("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 2000000) "
                           "SELECT count(*) FROM c"),
            10, r, std::move(callback));
        EXPECT_NE(second, first);
        // Two started means the first, finished query plus this one. The stale cancel is therefore
        // sent while the second is inside the engine.
        waitForQueriesStarted(2);
        connection->cancel(first);
    });
    ASSERT_TRUE(next.outcome && next.outcome->has_value()) << next.outcome->error().message.toStdString();
    EXPECT_EQ(next.outcome->value()->value(0, 0), QStringLiteral("2000000"));
    BackgroundPool::waitForDone();
    std::lock_guard lock(engineLog.mutex);
    // A cancel for an id that has already finished must never reach the engine, so it cannot stop
    // the unrelated call running now.
    EXPECT_EQ(engineLog.cancels, 0);
}

TEST_F(SqliteConnectionTest, ObjectsOfFiftyThousandTablesArriveDecoded)
{
    constexpr int tables = 50000;
    {
        // Written straight into the schema table, sharing one table's storage: creating them one
        // by one costs SQLite minutes. Only the schema is read here.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(dir.filePath("test.db")).constData(), &db), SQLITE_OK);
        // writable_schema lets rows be inserted directly into sqlite_schema. BEGIN puts all
        // inserts in one transaction, committed below.
        ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t0(id INTEGER PRIMARY KEY, name TEXT); PRAGMA writable_schema = ON; BEGIN",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_stmt* root = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT rootpage FROM sqlite_schema WHERE name = 't0'", -1, &root, nullptr),
                  SQLITE_OK);
        ASSERT_EQ(sqlite3_step(root), SQLITE_ROW);
        // Every inserted table points at t0's root page, so they all share one b-tree and no
        // storage is created for them.
        const int rootPage = sqlite3_column_int(root, 0);
        sqlite3_finalize(root);
        sqlite3_stmt* insert = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db,
                                     "INSERT INTO sqlite_schema(type, name, tbl_name, rootpage, sql) VALUES ('table', ?1, ?1, "
                                     "?2, 'CREATE TABLE ' || ?1 || '(id INTEGER PRIMARY KEY, name TEXT)')",
                                     -1, &insert, nullptr),
                  SQLITE_OK);
        // Starting at 1 because t0 already exists, which gives 50000 tables in all.
        for (int i = 1; i < tables; ++i) {
            const QByteArray name = "t" + QByteArray::number(i);
            // SQLITE_TRANSIENT makes SQLite copy the name, because name is destroyed at the end of
            // each iteration.
            sqlite3_bind_text(insert, 1, name.constData(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(insert, 2, rootPage);
            EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        EXPECT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    auto connection = open();
    ASSERT_TRUE(connection);

    auto objects = awaitRequestAs<QList<DBObject>>(*connection, QStringLiteral("objects"));
    ASSERT_TRUE(objects.outcome && objects.outcome->has_value()) << objects.outcome->error().message.toStdString();
    EXPECT_TRUE(objects.onGuiThread);
    const QList<DBObject>& list = objects.outcome->value();
    ASSERT_EQ(list.size(), tables);
    QSet<QString> names;
    for (const DBObject& object : list)
        names.insert(object.name);
    // Every name is distinct, and the last one, t49999, is present. No entry was lost or
    // duplicated during decoding.
    EXPECT_EQ(names.size(), tables);
    EXPECT_TRUE(names.contains(QStringLiteral("t49999")));
}

TEST_F(SqliteConnectionTest, CloseReportsWhenTheHandleIsClosed)
{
    auto connection = open(countingCalls());
    ASSERT_TRUE(connection);
    QObject window;
    QEventLoop loop;
    bool closed = false;
    int closesSeen = -1;
    // The close count is read inside the report. Seeing 1 there shows the engine's close had
    // finished before the callback ran.
    connection->close(&window, [&] {
        closed = true;
        std::lock_guard lock(engineLog.mutex);
        closesSeen = engineLog.closes;
        loop.quit();
    });
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    // Same guard as in awaitEngine: an answer that came at once must not leave exec() waiting for
    // the timer.
    if (!closed)
        loop.exec();
    EXPECT_TRUE(closed);
    EXPECT_EQ(closesSeen, 1);
    EXPECT_TRUE(connection->isClosed());

    // A second close has nothing to release but still reports.
    bool again = false;
    // The handle is already released, so no second engine close may be counted. The callback must
    // still run.
    connection->close(&window, [&] { again = true; });
    QDeadlineTimer safety(120000);
    while (!again && !safety.hasExpired())
        QCoreApplication::processEvents();
    EXPECT_TRUE(again);
    dropAndWaitForClose(connection, 1);
}

TEST_F(SqliteConnectionTest, CancelRacingCloseNeverReachesAClosedHandle)
{
    const EngineCalls calls = countingCalls();
    constexpr int rounds = 40;
    for (int i = 0; i < rounds; ++i) {
        char* error = nullptr;
        // Connects straight through the call table and adopts the raw handle, skipping the
        // asynchronous connect.
        OvrinConn* handle = calls.connect(jsonText(config()).constData(), &error);
        ASSERT_NE(handle, nullptr);
        auto connection = EngineConnection::adopt(handle, Dialect::sqlite, QStringLiteral("race"), calls);
        const EngineConnection::CallId id = connection->query(endlessSqliteQuery, 10, MainThread::Receiver::unguarded(),
                                                              [](auto) {});
        // Once one cancel has reached the running query, the next ones race the close.
        QDeadlineTimer safety(120000);
        // Reads one counter, chosen by pointer to member, under the log's lock.
        auto counted = [](int EngineLog::*count) {
            std::lock_guard lock(engineLog.mutex);
            return engineLog.*count;
        };
        // The log is not reset between rounds, so the counters accumulate. This round's query has
        // started once queriesStarted exceeds i; in round 0 that means at least 1.
        while (counted(&EngineLog::queriesStarted) <= i && !safety.hasExpired())
            QThread::msleep(1);
        const int before = counted(&EngineLog::cancels);
        while (counted(&EngineLog::cancels) == before && !safety.hasExpired()) {
            connection->cancel(id);
            QThread::msleep(1);
        }
        // This close is queued behind the running query. The cancels after it race it for the
        // handle.
        connection->close();
        // A cancel that lands before the engine has begun the query is not kept for it: keep
        // cancelling, racing the queued close, until the query has ended.
        while (counted(&EngineLog::queriesReturned) <= i && !safety.hasExpired()) {
            connection->cancel(id);
            QThread::msleep(1);
        }
        ASSERT_FALSE(safety.hasExpired()) << "the query was never cancelled";
        // Two more cancels after the query ended. These can only land while the close is running
        // or after it.
        connection->cancel(id);
        connection->cancel(id);
        // Closes accumulate across rounds, so round i expects i + 1.
        dropAndWaitForClose(connection, i + 1);
    }
    std::lock_guard lock(engineLog.mutex);
    EXPECT_EQ(engineLog.closes, rounds);
    // Over 40 rounds, none of the cancels that raced the close reached a closed handle, and at
    // least one cancel reached the engine.
    EXPECT_EQ(engineLog.cancelsOnClosedHandle, 0);
    EXPECT_GT(engineLog.cancels, 0);
}

TEST_F(SqliteConnectionTest, EngineCallsRunOffTheGuiThreadAndOnTheConnectionsQueue)
{
    {
        std::lock_guard lock(callThreadsMutex);
        callThreads.clear();
    }
    auto connection = open(countingCalls());
    ASSERT_TRUE(connection);
    ASSERT_TRUE(awaitQuery(*connection, QStringLiteral("SELECT 1")).outcome->has_value());
    ASSERT_TRUE(awaitRequest(*connection, QStringLiteral("objects")).outcome->has_value());
    runUntilCancelled(connection, endlessSqliteQuery);
    connection->close();
    dropAndWaitForClose(connection, 1);

    std::lock_guard lock(callThreadsMutex);
    const std::thread::id gui = std::this_thread::get_id();
    // The queue's thread carries the label's last part, cut to the 15 bytes a name may hold.
    const std::string queueName = "7E1C4D02-5B8A-4";
    // Connect runs off the GUI thread. Query, request and close all run on the connection's queue
    // thread.
    EXPECT_NE(callThreads["connect"].id, gui);
    EXPECT_EQ(callThreads["query"].name, queueName);
    EXPECT_EQ(callThreads["request"].id, callThreads["query"].id);
    EXPECT_EQ(callThreads["close"].id, callThreads["query"].id);
    EXPECT_NE(callThreads["cancel"].id, gui);
    // Cancel runs on neither the GUI thread nor the queue thread, so it can reach the engine while
    // the queue is busy with the call it stops.
    EXPECT_NE(callThreads["cancel"].id, callThreads["query"].id);
}

// Stand-ins for the engine's answers that carry no text.
OvrinConn* connectWithoutErrorText(const char*, char**) { return nullptr; }
OvrinResult* queryWithoutErrorText(OvrinConn*, const char*, char**) { return nullptr; }
char* requestWithoutReply(OvrinConn*, const char*) { return nullptr; }

TEST_F(SqliteConnectionTest, FailuresWithoutAnEngineTextAreInternal)
{
    EngineCalls silent;
    silent.connect = &connectWithoutErrorText;
    auto failed = awaitConnect(config(), Dialect::sqlite, silent);
    ASSERT_TRUE(failed.outcome && !failed.outcome->has_value());
    // A failure without any engine text arrives as INTERNAL with an empty message.
    EXPECT_EQ(failed.outcome->error(), (EngineError{QStringLiteral("INTERNAL"), QString(), {}}));

    // Only query and request are replaced, so the connect itself succeeds.
    silent = EngineCalls::real();
    silent.query = &queryWithoutErrorText;
    silent.request = &requestWithoutReply;
    auto connection = open(silent);
    ASSERT_TRUE(connection);
    auto query = awaitQuery(*connection, QStringLiteral("SELECT 1"));
    ASSERT_TRUE(query.outcome && !query.outcome->has_value());
    EXPECT_EQ(query.outcome->error(), (EngineError{QStringLiteral("INTERNAL"), QString(), {}}));
    auto request = awaitRequest(*connection, QStringLiteral("objects"));
    ASSERT_TRUE(request.outcome && !request.outcome->has_value());
    // A missing reply gives the same error that replyValue gives for the text "{}", in
    // RequestReply below.
    EXPECT_EQ(request.outcome->error(), (EngineError{QStringLiteral("INTERNAL"), QStringLiteral("{}"), {}}));
}

// An engine close that holds its thread until the test lets it go, as a PostgreSQL close
// waiting on the network would.
struct StalledClose {
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;
    bool released = false;
    bool finished = false;
};
StalledClose stalledClose;

void closeThatStalls(OvrinConn* handle)
{
    std::unique_lock lock(stalledClose.mutex);
    stalledClose.started = true;
    stalledClose.changed.notify_all();
    // Waits at most 60 seconds, so a failing test cannot hold the close, and waitForDone, forever.
    stalledClose.changed.wait_for(lock, std::chrono::seconds(60), [] { return stalledClose.released; });
    engine_close(handle);
    // The lock is still held here, so the test reads finished consistently under the same mutex.
    stalledClose.finished = true;
}

TEST_F(SqliteConnectionTest, DestructionLeavesTheEngineCloseToTheBackground)
{
    EngineCalls calls = EngineCalls::real();
    calls.close = &closeThatStalls;
    auto connection = open(calls);
    ASSERT_TRUE(connection);

    connection.reset();  // on the GUI thread: must return while the engine's close still waits
    {
        std::unique_lock lock(stalledClose.mutex);
        EXPECT_FALSE(stalledClose.finished);
        // The close has begun on another thread while the GUI thread has already returned from
        // reset.
        stalledClose.changed.wait_for(lock, std::chrono::seconds(60), [] { return stalledClose.started; });
        EXPECT_TRUE(stalledClose.started);
        stalledClose.released = true;
        stalledClose.changed.notify_all();
    }
    // Once the pool is idle, the released close must have run to completion.
    BackgroundPool::waitForDone();
    std::lock_guard lock(stalledClose.mutex);
    EXPECT_TRUE(stalledClose.finished);
}

// The splitter answers in UTF-8 byte offsets; callers cut statements out of a QString.
TEST(StatementRanges, ConvertsByteOffsetsToUtf16Ranges)
{
    struct Case {
        const char* reply;
        QString sql;
        QList<StatementRange> expected;
    };
    // é is 2 UTF-8 bytes but 1 UTF-16 unit. The byte pair [3,4] covers the x, so it maps to
    // location 2, length 1.
    const QString eAcuteSemicolonX = QStringLiteral("\u00e9;x");
    const QString ascii18 = QStringLiteral("SELECT 1; SELECT 2");
    const QString ascii10 = QStringLiteral("0123456789");
    const QString astral = QStringLiteral("\U0001D11E;y");  // 4 UTF-8 bytes, 2 UTF-16 units
    // Each pair is a start and end byte offset, and the result gives a UTF-16 location and length.
    // A pair running past the end, one starting inside a character, a non-pair, a non-integer or a
    // reply that is not an array of pairs makes the whole list empty. Backward or negative pairs
    // are skipped one by one, which is why {0,1} survives in that case.
    const std::vector<Case> cases = {
        {"[[0,2],[3,4]]", eAcuteSemicolonX, {{0, 1}, {2, 1}}},
        {"[[0,8],[10,18]]", ascii18, {{0, 8}, {10, 8}}},
        {"[[0,3,5]]", ascii10, {}},
        {"[[4,99]]", ascii10, {}},
        {"[[0,4],[5,6]]", astral, {{0, 2}, {3, 1}}},
        {"[[1,4]]", astral, {}},                      // starts inside a character
        {"[[5,2],[-1,3],[0,1]]", ascii10, {{0, 1}}},  // backwards and negative pairs skipped
        {"[[0,1.5]]", ascii10, {}},                   // not integers: nothing is read
        {"[[0,1],\"x\"]", ascii10, {}},
        {"{}", ascii10, {}},
        {"not json", ascii10, {}},
        {"[]", ascii10, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EngineConnection::statementRanges(QByteArray(c.reply), c.sql), c.expected) << c.reply;
}

TEST(StatementRanges, RealSplitterRangesCutTheStatementsOutOfTheText)
{
    // æ, ø and å take 2 UTF-8 bytes each and the emoji takes 4. The ranges must still cut each
    // statement without its semicolon or the surrounding whitespace.
    const QString sql = QStringLiteral("SELECT '\u00e6\u00f8\u00e5';\nSELECT '\U0001F600' AS x; SELECT 3");
    const QList<StatementRange> ranges = EngineConnection::splitStatements(sql, Dialect::sqlite);
    ASSERT_EQ(ranges.size(), 3);
    EXPECT_EQ(sql.mid(ranges[0].location, ranges[0].length), QStringLiteral("SELECT '\u00e6\u00f8\u00e5'"));
    EXPECT_EQ(sql.mid(ranges[1].location, ranges[1].length), QStringLiteral("SELECT '\U0001F600' AS x"));
    EXPECT_EQ(sql.mid(ranges[2].location, ranges[2].length), QStringLiteral("SELECT 3"));

    // The engine reads up to a NUL character; the ranges still count from the start.
    const QString withNul = QStringLiteral("SELECT 1;") + QChar(0) + QStringLiteral("SELECT 2");
    // Only the statement before the NUL comes back, as {0,8}.
    EXPECT_EQ(EngineConnection::splitStatements(withNul, Dialect::postgres), (QList<StatementRange>{{0, 8}}));
}

TEST(RequestReply, OkValueOrError)
{
    struct Case {
        const char* reply;
        std::optional<QJsonValue> ok;
        EngineError error;
    };
    // An "ok" member yields its value, and 2^53 + 1 keeps every digit. An "error" member yields
    // its code and message. A reply with neither member, or one that is not JSON at all, becomes
    // INTERNAL with the raw reply text as its message. A key that appears twice becomes DECODE,
    // naming the dotted path to the repeated key.
    const std::vector<Case> cases = {
        {R"({"ok":null})", QJsonValue(QJsonValue::Null), {}},
        {R"({"ok":[]})", QJsonValue(QJsonArray()), {}},
        {R"({"ok":{"count":9007199254740993,"estimated":false}})",
         QJsonObject{{QStringLiteral("count"), qint64(9007199254740993LL)}, {QStringLiteral("estimated"), false}},
         {}},
        {R"({"error":{"code":"QUERY","message":"x"}})", std::nullopt, {QStringLiteral("QUERY"), QStringLiteral("x"), {}}},
        {"{}", std::nullopt, {QStringLiteral("INTERNAL"), QStringLiteral("{}"), {}}},
        {R"({"result":1})", std::nullopt, {QStringLiteral("INTERNAL"), QStringLiteral(R"({"result":1})"), {}}},
        {"[1]", std::nullopt, {QStringLiteral("INTERNAL"), QStringLiteral("[1]"), {}}},
        {R"({"ok":{"count":1,"estimated":false,"count":2}})", std::nullopt, {QStringLiteral("DECODE"), QStringLiteral("To værdier ved \"ok.count\""), {}}},
        {R"({"ok":[],"ok":{}})", std::nullopt, {QStringLiteral("DECODE"), QStringLiteral("To værdier ved \"ok\""), {}}},
        {R"({"error":{"code":"QUERY","message":"x","message":"y"}})", std::nullopt, {QStringLiteral("DECODE"), QStringLiteral("To værdier ved \"error.message\""), {}}},
        {"not json", std::nullopt, {QStringLiteral("INTERNAL"), QStringLiteral("not json"), {}}},
    };
    for (const Case& c : cases) {
        const Expected<QJsonValue, EngineError> outcome = EngineConnection::replyValue(QByteArray(c.reply));
        ASSERT_EQ(outcome.has_value(), c.ok.has_value()) << c.reply;
        if (c.ok) {
            EXPECT_EQ(outcome.value(), *c.ok) << c.reply;
            if (outcome.value().isObject()) {
                // Only the count case has an object, so this checks the integer read without going
                // through a double.
                EXPECT_EQ(outcome.value()[QLatin1String("count")].toInteger(), 9007199254740993LL);
            }
        } else {
            EXPECT_EQ(outcome.error(), c.error) << c.reply;
        }
    }
}

// The PostgreSQL test server (tests/fixtures/postgres.fixture).
class PostgresConnectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SKIP_WITHOUT_POSTGRES();
        engineLog.reset();
    }

    // Host, port, user, password and database come from the test server's environment variables.
    // SSL is off and connecting gives up after 10.
    static QJsonObject config()
    {
        return {{QStringLiteral("kind"), QStringLiteral("postgres")},
                {QStringLiteral("host"), qEnvironmentVariable("OVRIN_PG_HOST")},
                {QStringLiteral("port"), qEnvironmentVariable("OVRIN_PG_PLAIN_PORT").toInt()},
                {QStringLiteral("user"), qEnvironmentVariable("OVRIN_PG_SCRAM_USER")},
                {QStringLiteral("password"), qEnvironmentVariable("OVRIN_PG_SCRAM_PASSWORD")},
                {QStringLiteral("database"), qEnvironmentVariable("OVRIN_PG_DATABASE")},
                {QStringLiteral("ssl_mode"), QStringLiteral("disable")},
                {QStringLiteral("connect_timeout"), 10}};
    }

    static EngineConnection::Pointer open(EngineCalls calls = EngineCalls::real())
    {
        auto awaited = awaitConnect(config(), Dialect::postgres, calls);
        if (!awaited.outcome || !awaited.outcome->has_value()) {
            ADD_FAILURE() << "connect failed: "
                          << (awaited.outcome ? awaited.outcome->error().message.toStdString() : "no answer");
            return nullptr;
        }
        return awaited.outcome->value();
    }
};

TEST_F(PostgresConnectionTest, RunsQueryAndReadsCellsOnTheGuiThread)
{
    auto connection = open();
    ASSERT_TRUE(connection);
    // chr(9) is a tab. The grid text shows it as a space, giving "Æble x".
    auto awaited = awaitQuery(*connection, QStringLiteral("SELECT 9007199254740993::bigint AS big, 'Æble' || chr(9) || 'x' AS txt, true AS yes, NULL::text AS nothing"));
    ASSERT_TRUE(awaited.outcome);
    EXPECT_TRUE(awaited.onGuiThread);
    ASSERT_TRUE(awaited.outcome->has_value()) << awaited.outcome->error().message.toStdString();
    const auto& result = awaited.outcome->value();
    ASSERT_EQ(result->rowCount(), 1);
    ASSERT_EQ(result->meta().columns.size(), 4);
    EXPECT_TRUE(result->meta().columns[0].numeric);
    // Only the third column, yes, is boolean.
    EXPECT_EQ(result->boolColumns(), QSet<qint64>{2});
    EXPECT_EQ(result->displayText(0, 0, QueryResult::gridMaxChars), QStringLiteral("9007199254740993"));
    EXPECT_EQ(result->displayText(0, 1, QueryResult::gridMaxChars), QStringLiteral("Æble x"));
    EXPECT_EQ(result->displayText(0, 2, QueryResult::gridMaxChars), QStringLiteral("true"));
    EXPECT_EQ(result->displayText(0, 3, QueryResult::gridMaxChars), std::nullopt);

    auto info = awaitRequest(*connection, QStringLiteral("server_info"));
    ASSERT_TRUE(info.outcome && info.outcome->has_value());
    const auto server = engineDecoder.decode<ServerInfo>(info.outcome->value());
    ASSERT_TRUE(server) << server.error().toStdString();
    EXPECT_TRUE(server.value().version.startsWith(QStringLiteral("PostgreSQL ")));
    EXPECT_EQ(server.value().user, qEnvironmentVariable("OVRIN_PG_SCRAM_USER"));
}

TEST_F(PostgresConnectionTest, CancelStopsALongQueryWithCancelled)
{
    auto connection = open();
    ASSERT_TRUE(connection);
    auto awaited = runUntilCancelled(connection, QStringLiteral("SELECT pg_sleep(600)"));
    ASSERT_TRUE(awaited.outcome);
    ASSERT_FALSE(awaited.outcome->has_value());
    EXPECT_EQ(awaited.outcome->error().code, QStringLiteral("CANCELLED"));

    auto next = awaitQuery(*connection, QStringLiteral("SELECT 42"));
    ASSERT_TRUE(next.outcome && next.outcome->has_value()) << next.outcome->error().message.toStdString();
    EXPECT_EQ(next.outcome->value()->value(0, 0), QStringLiteral("42"));
}

TEST_F(PostgresConnectionTest, HandleIsReleasedExactlyOnce)
{
    for (bool closeFirst : {true, false}) {
        engineLog.reset();
        auto connection = open(countingCalls());
        ASSERT_TRUE(connection);
        ASSERT_TRUE(awaitQuery(*connection, QStringLiteral("SELECT 1")).outcome->has_value());
        if (closeFirst) {
            connection->close();
            connection->close();
        }
        // shutdown() comes after zero or two closes, and either way exactly one engine close may
        // follow.
        connection->shutdown();
        dropAndWaitForClose(connection, 1);
        std::lock_guard lock(engineLog.mutex);
        EXPECT_EQ(engineLog.closes, 1) << (closeFirst ? "close, close, drop" : "drop only");
        EXPECT_EQ(engineLog.cancelsOnClosedHandle, 0);
    }
}

// A window that goes away while its query sleeps on the server: shutdown() returns at once,
// and the server's backend for the connection is gone long before the sleep would end.
TEST_F(PostgresConnectionTest, ShutdownStopsTheRunningQueryAndEndsTheBackend)
{
    auto connection = open();
    // A second connection watches pg_stat_activity for the first one's backend. Querying through
    // the connection being shut down would get in its own way.
    auto observer = open();
    ASSERT_TRUE(connection && observer);
    auto pid = awaitQuery(*connection, QStringLiteral("SELECT pg_backend_pid()"));
    ASSERT_TRUE(pid.outcome && pid.outcome->has_value());
    const QString backend = *pid.outcome->value()->value(0, 0);

    auto count = [&](const QString& where) {
        auto rows = awaitQuery(*observer, QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE pid = %1%2").arg(backend, where));
        return rows.outcome && rows.outcome->has_value() ? rows.outcome->value()->value(0, 0).value_or(QString()) : QString();
    };

    QObject window;
    // Thirty seconds of sleep. The request after it queues behind it, so it is never sent.
    connection->query(QStringLiteral("SELECT pg_sleep(30)"), 10, &window, [](auto) {});
    bool queuedAfterSleep = false;
    connection->request(QStringLiteral("server_info"), {}, &window, [&](auto) { queuedAfterSleep = true; });
    QDeadlineTimer running(20000);
    while (count(QStringLiteral(" AND state = 'active'")) != QStringLiteral("1") && !running.hasExpired())
        QThread::msleep(20);
    ASSERT_FALSE(running.hasExpired()) << "the sleep never started";

    QElapsedTimer clock;
    clock.start();
    connection->shutdown();
    // shutdown() must return within 200 ms even though the query is still sleeping on the server.
    EXPECT_LT(clock.elapsed(), 200);

    QDeadlineTimer gone(15000);  // half of the sleep: only the cancel ends it this soon
    while (count(QString()) != QStringLiteral("0") && !gone.hasExpired())
        QThread::msleep(20);
    EXPECT_FALSE(gone.hasExpired()) << "the backend outlived the shutdown";
    QDeadlineTimer closed(15000);
    while (!connection->isClosed() && !closed.hasExpired())
        QThread::msleep(5);
    EXPECT_TRUE(connection->isClosed());
    QCoreApplication::processEvents();
    EXPECT_FALSE(queuedAfterSleep);  // dropped, never sent
}

// A session whose server went silent mid-result (a proxy stops passing on what it sends; a
// cancel still gets through): cancel has no effect, and the close queued behind the call would
// wait for good. closeNow closes the handle at once: the engine ends the session, the waiting
// call fails with CLOSED, the call queued behind it answers CLOSED without reaching the engine,
// and the handle is closed exactly once.
TEST_F(PostgresConnectionTest, CloseNowEndsACallWhoseServerWentSilent)
{
    StallingProxy proxy(qEnvironmentVariable("OVRIN_PG_HOST").toStdString(),
                        quint16(qEnvironmentVariable("OVRIN_PG_PLAIN_PORT").toInt()));
    QJsonObject options = config();
    options.insert(QStringLiteral("port"), proxy.port());
    auto awaited = awaitConnect(options, Dialect::postgres, countingCalls());
    ASSERT_TRUE(awaited.outcome && awaited.outcome->has_value());
    EngineConnection::Pointer connection = awaited.outcome->value();
    // Drops the reference the outcome still held, so the later drop releases the last one.
    awaited.outcome.reset();

    // The proxy stops passing data to the client after 256 KiB. That is far less than five million
    // rows of 200 characters each.
    proxy.stallServerToClient(256 * 1024);
    QObject window;
    std::optional<EngineError> silent;
    std::optional<EngineError> queued;
    const auto id = connection->query(QStringLiteral("SELECT g, repeat('x', 200) FROM generate_series(1, 5000000) g"),
                                      100000, &window, [&](auto outcome) { silent = outcome.error(); });
    connection->query(QStringLiteral("SELECT 1"), 10, &window, [&](auto outcome) { queued = outcome.error(); });
    ASSERT_TRUE(waitUntil([&] { return proxy.stalled(); }, 20000));
    connection->cancel(id);
    // After the pool is idle and 200 ms have passed, the call has still not answered, so the
    // cancel had no effect.
    BackgroundPool::waitForDone();
    QTest::qWait(200);
    EXPECT_FALSE(silent);

    connection->closeNow();
    ASSERT_TRUE(waitUntil([&] { return silent && queued; }, 10000));
    EXPECT_EQ(silent->code, QStringLiteral("CLOSED"));
    EXPECT_EQ(queued->code, QStringLiteral("CLOSED"));
    EXPECT_TRUE(connection->isClosed());
    dropAndWaitForClose(connection, 1);
    std::lock_guard lock(engineLog.mutex);
    EXPECT_EQ(engineLog.closes, 1);
    // Only the stalled query entered the engine. The queued SELECT 1 answered CLOSED without
    // reaching it.
    EXPECT_EQ(engineLog.queriesStarted, 1);
    EXPECT_EQ(engineLog.cancelsOnClosedHandle, 0);
}

TEST_F(PostgresConnectionTest, WrongPasswordIsAConnectError)
{
    QJsonObject wrong = config();
    wrong[QStringLiteral("password")] = QStringLiteral("not-the-password");
    auto awaited = awaitConnect(wrong, Dialect::postgres);
    ASSERT_TRUE(awaited.outcome && !awaited.outcome->has_value());
    EXPECT_TRUE(awaited.onGuiThread);
    // The engine's connect error for a wrong password names the password in its message.
    EXPECT_TRUE(awaited.outcome->error().message.contains(QStringLiteral("password")))
        << awaited.outcome->error().message.toStdString();
}

}  // namespace
