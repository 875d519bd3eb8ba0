// Catalog loading of a wide schema (20,000 tables by default; OVRIN_BENCH_TABLES or --quick
// for 2,000) from the fixture's PostgreSQL: the engine's own "objects" request beside the
// workspace's loadObjects on the same schema, in interleaved rounds. Printed: the engine call
// on its own and inside the model's load, the time from that call's reply to the model
// holding the objects (goal: at most 0.5x the engine call), the front end's reading of a
// reply alone, and the longest stall of the GUI thread's event loop during a load. Needs
// postgres.fixture's variables; makes and drops its own database.
#include "bench_workspace.h"
#include "median.h"
#include "connections/ConnectionStore.h"
#include "engine/DBObject.h"
#include "engine/EngineConnection.h"
#include "engine/EngineDecoder.h"
#include "platform/Settings.h"
#include "workspace/Workspace.h"

#include <ovrin/engine.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using bench::env;
using bench::msSince;
using bench::run;

const char* const benchDatabase = "ovrin_bench_catalog";

std::string options(const std::string& database)
{
    return R"({"kind":"postgres","host":")" + env("OVRIN_PG_HOST") + R"(","port":)" + env("OVRIN_PG_PORT") + R"(,"user":")" + env("OVRIN_PG_SUPER_USER") + R"(","database":")" + database + R"(","ssl_mode":"disable"})";
}

// A fresh database with `tables` tables in the schema "wide", made in batches so no single
// transaction needs a lock per table.
bool makeSchema(int tables)
{
    OvrinConn* admin = engine_connect(options(env("OVRIN_PG_DATABASE")).c_str(), nullptr);
    if (!admin)
        return false;
    const bool made = run(admin, std::string("DROP DATABASE IF EXISTS ") + benchDatabase) && run(admin, std::string("CREATE DATABASE ") + benchDatabase);
    engine_close(admin);
    if (!made)
        return false;
    OvrinConn* conn = engine_connect(options(benchDatabase).c_str(), nullptr);
    if (!conn || !run(conn, "CREATE SCHEMA wide"))
        return false;
    for (int from = 0; from < tables; from += 500) {
        std::string script;
        for (int i = from; i < std::min(tables, from + 500); ++i)
            script += "CREATE TABLE wide.t" + std::to_string(i) + " (id int, n int);";
        if (!run(conn, script))
            return false;
    }
    engine_close(conn);
    return true;
}

void dropSchema()
{
    if (OvrinConn* admin = engine_connect(options(env("OVRIN_PG_DATABASE")).c_str(), nullptr)) {
        run(admin, std::string("DROP DATABASE IF EXISTS ") + benchDatabase);
        engine_close(admin);
    }
}

// The model's own engine calls go through this seam, which notes when the engine was called
// and when its reply came back, so the model's share is measured from the reply on.
std::atomic<std::int64_t> requestStartNs{0};
std::atomic<std::int64_t> replyAtNs{0};

std::int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

char* timedRequest(OvrinConn* conn, const char* request)
{
    requestStartNs = nowNs();
    char* reply = engine_request(conn, request);
    replyAtNs = nowNs();
    return reply;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (env("OVRIN_PG_HOST").empty() || env("OVRIN_PG_SUPER_USER").empty()) {
        std::printf("OVRIN_PG_* not set: source the postgres fixture's env first\n");
        return 0;
    }
    const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
    const int tables = !env("OVRIN_BENCH_TABLES").empty() ? std::stoi(env("OVRIN_BENCH_TABLES")) : quick ? 2000
                                                                                                         : 20000;
    const int rounds = 5;

    std::printf("making %d tables...\n", tables);
    if (!makeSchema(tables)) {
        dropSchema();
        return 1;
    }

    EngineCalls calls;
    calls.request = &timedRequest;
    bench::BenchWorkspace bench(calls);
    if (!bench.connect(bench::postgresConfig("OVRIN_PG_PORT", QString::fromLatin1(benchDatabase)))) {
        dropSchema();
        return 1;
    }
    Workspace& workspace = bench.workspace();
    workspace.catalog()->setCurrentSchema(QStringLiteral("wide"));

    OvrinConn* reference = engine_connect(options(benchDatabase).c_str(), nullptr);
    const std::string objectsRequest = R"({"op":"objects","schema":"wide"})";
    std::vector<double> engineMs, modelMs, inLoadEngineMs, afterReplyMs, readMs, parseMs, stallMs;
    qsizetype held = 0;
    for (int round = 0; round < rounds; ++round) {
        // The engine's own call.
        auto start = std::chrono::steady_clock::now();
        char* reply = engine_request(reference, objectsRequest.c_str());
        engineMs.push_back(msSince(start));
        const QByteArray replyText(reply);
        engine_string_free(reply);

        // The front end's reading of that reply alone: parse, decode into records.
        start = std::chrono::steady_clock::now();
        const Expected<QJsonValue, EngineError> value = EngineConnection::replyValue(replyText);
        parseMs.push_back(msSince(start));
        const Expected<QList<DBObject>, QString> decoded = engineDecoder.decode<QList<DBObject>>(value.value());
        readMs.push_back(msSince(start));
        if (!decoded || decoded.value().size() != tables) {
            std::fprintf(stderr, "unexpected objects reply\n");
            return 1;
        }

        // The whole load through the model, with the event loop's longest stall meanwhile.
        // An empty list first, so every round replaces the model's list.
        workspace.catalog()->setCurrentSchema(QStringLiteral("public"));
        bool emptied = false;
        workspace.catalog()->loadObjects([&] { emptied = true; });
        while (!emptied)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        workspace.catalog()->setCurrentSchema(QStringLiteral("wide"));

        double longest = 0;
        QElapsedTimer sinceTick;
        QTimer ticker;
        ticker.setInterval(0);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            longest = std::max(longest, sinceTick.nsecsElapsed() / 1e6);
            sinceTick.restart();
        });
        bool done = false;
        start = std::chrono::steady_clock::now();
        sinceTick.start();
        ticker.start();
        workspace.catalog()->loadObjects([&] { done = true; });
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        modelMs.push_back(msSince(start));
        const std::int64_t heldAt = nowNs();
        inLoadEngineMs.push_back((replyAtNs - requestStartNs) / 1e6);
        afterReplyMs.push_back((heldAt - replyAtNs) / 1e6);
        ticker.stop();
        stallMs.push_back(longest);
        held = workspace.catalog()->objects().size();
    }
    engine_close(reference);
    workspace.disconnect();

    const double engine = median(engineMs);
    const double inLoad = median(inLoadEngineMs);
    const double afterReply = median(afterReplyMs);
    std::printf("\n%d tables, median of %d interleaved rounds (model holds %lld objects):\n", tables, rounds,
                static_cast<long long>(held));
    std::printf("%-44s %10.2f ms\n", "engine objects request, on its own", engine);
    std::printf("%-44s %10.2f ms\n", "workspace loadObjects, whole", median(modelMs));
    std::printf("%-44s %10.2f ms\n", "  the engine call inside it", inLoad);
    std::printf("%-44s %10.2f ms  ratio %.2f x engine call\n", "  from its reply to the model holding it", afterReply,
                afterReply / inLoad);
    std::printf("%-44s %10.2f ms  ratio %.2f x engine call\n", "reading a reply alone (parse + decode)",
                median(readMs), median(readMs) / engine);
    std::printf("%-44s %10.2f ms\n", "  of which parsing the JSON text", median(parseMs));
    std::printf("%-44s %10.2f ms\n", "longest GUI event-loop stall", median(stallMs));
    std::printf("goal: from the reply to the model holding it <= 0.50 x the engine call\n");
    dropSchema();
    return held == tables ? 0 : 1;
}
