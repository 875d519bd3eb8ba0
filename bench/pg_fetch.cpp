// Fetching a large result (1M rows x 10 mixed columns by default) from the fixture's
// PostgreSQL on loopback, two ways: from generate_series (the server's own work hides much
// of the client's) and from a stored table with the same rows (the client is then the
// bottleneck). The engine's engine_query is run beside libpq's PQexec (keeps every row, as
// we do), libpq's single-row mode (keeps nothing) and psql -At > /dev/null. Each run
// happens in a child process so CPU time and peak memory are its own; every round runs
// every way of both sources in turn, and the ratios against the engine are of medians.
// Needs postgres.fixture's variables; OVRIN_BENCH_ROWS and OVRIN_BENCH_ROUNDS shorten it.
#include "ovrin/engine.h"
#include "pg_fetch.h"

#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <vector>
#include <string>

namespace {

enum class Source { series,
                    table };
Source source = Source::series;  // what the next fetch reads; set before each child forks

std::string fetch_sql()
{
    if (source == Source::table)
        return "SELECT * FROM " + table_name();
    return "SELECT " + columns_sql();
}

std::string conninfo()
{
    return "host=" + env("OVRIN_PG_HOST") + " port=" + env("OVRIN_PG_PORT") + " user=" + env("OVRIN_PG_TRUST_USER") + " dbname=" + env("OVRIN_PG_DATABASE") + " sslmode=disable";
}

Sample engine_fetch()
{
    return in_child(
        [] {
            const std::string options = R"({"kind":"postgres","host":")" + env("OVRIN_PG_HOST") + R"(","port":)" + env("OVRIN_PG_PORT") + R"(,"user":")" + env("OVRIN_PG_TRUST_USER") + R"(","database":")" + env("OVRIN_PG_DATABASE") + R"(","ssl_mode":"disable"})";
            return static_cast<void*>(engine_connect(options.c_str(), nullptr));
        },
        [](void* conn) -> uint64_t {
            if (!conn)
                return 0;
            const std::string request = R"({"sql":")" + fetch_sql() + R"(","max_rows":100000000})";
            OvrinResult* r = engine_query(static_cast<OvrinConn*>(conn), request.c_str(), nullptr);
            return r ? result_row_count(r) : 0;  // kept, as the grid keeps it
        });
}

Sample pqexec_fetch()
{
    return in_child([] { return static_cast<void*>(PQconnectdb(conninfo().c_str())); },
                    [](void* conn) -> uint64_t {
                        PGresult* r = PQexec(static_cast<PGconn*>(conn), fetch_sql().c_str());
                        return PQresultStatus(r) == PGRES_TUPLES_OK ? static_cast<uint64_t>(PQntuples(r)) : 0;
                    });
}

Sample psql_fetch()
{
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        const std::string sql = fetch_sql(), info = conninfo();
        execlp("psql", "psql", "-X", "-At", "-d", info.c_str(), "-c", sql.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    Sample s;
    s.wall_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    s.cpu_ms = cpu_ms(usage);
    s.memory_kb = static_cast<double>(usage.ru_maxrss);  // the whole process: psql has no hook before it fetches
    s.rows = WIFEXITED(status) && WEXITSTATUS(status) == 0 ? row_count() : 0;
    return s;
}

struct Way {
    const char* name;
    Sample (*fetch)();
};
const Way ways[] = {{"engine", engine_fetch}, {"pqexec", pqexec_fetch}, {"single_row", [] { return single_row_fetch(conninfo(), fetch_sql()); }}, {"psql", psql_fetch}};
const std::pair<Source, const char*> sources[] = {{Source::series, "generate_series"}, {Source::table, "table"}};

std::map<std::string, std::vector<Sample>> samples;  // by "source/way"

// OVRIN_BENCH_ONLY narrows the ways to a comma-separated list (to profile one way, or to
// compare two in more rounds).
bool chosen(const std::string& way)
{
    const std::string only = env("OVRIN_BENCH_ONLY");
    return only.empty() || ("," + only + ",").find("," + way + ",") != std::string::npos;
}

// One round runs every way on both sources in turn, so a machine that gets busier or
// quieter during the run weighs on all of them alike.
void fetch_rounds(benchmark::State& state)
{
    if (env("OVRIN_PG_PORT").empty()) {
        state.SkipWithError("no PostgreSQL fixture: start tests/fixtures/postgres.fixture and source its env");
        return;
    }
    for (auto _ : state) {
        double engine_ms = 0;
        for (const auto& [src, src_name] : sources) {
            source = src;
            for (const auto& [name, fetch] : ways) {
                if (!chosen(name))
                    continue;
                Sample s = fetch();
                if (s.rows != row_count()) {
                    state.SkipWithError((std::string(name) + " did not return every row of the " + src_name).c_str());
                    return;
                }
                if (std::string(name) == "engine")
                    engine_ms += s.wall_ms;
                samples[std::string(src_name) + "/" + name].push_back(s);
            }
        }
        state.SetIterationTime(engine_ms / 1e3);
    }
    for (const auto& [key, runs] : samples) {
        const Sample m = median_of(runs);
        state.counters[key + "_wall_ms"] = m.wall_ms;
        state.counters[key + "_cpu_ms"] = m.cpu_ms;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    const bool have_server = !env("OVRIN_PG_PORT").empty();
    if (have_server && !make_table())
        return 1;
    benchmark::RegisterBenchmark("fetch_rounds", fetch_rounds)
        ->UseManualTime()
        ->Iterations(rounds())
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (have_server)
        drop_table();
    for (const auto& [src, src_name] : sources) {
        const std::string prefix = std::string(src_name) + "/";
        if (!samples.count(prefix + "engine"))
            continue;
        const Sample e = median_of(samples[prefix + "engine"]);
        std::printf("\n%s, %llu rows: medians of %zu interleaved rounds\n", src_name,
                    static_cast<unsigned long long>(row_count()), samples[prefix + "engine"].size());
        std::printf("%-12s %10s %10s %12s   %8s %8s %8s\n", "way", "wall ms", "cpu ms", "peak MiB", "wall", "cpu",
                    "memory");
        for (const auto& [name, fetch] : ways) {
            if (!samples.count(prefix + name))
                continue;
            const Sample o = median_of(samples[prefix + name]);
            std::printf("%-12s %10.0f %10.0f %12.1f   %8.2f %8.2f %8.2f\n", name, o.wall_ms, o.cpu_ms, o.memory_kb / 1024,
                        e.wall_ms / o.wall_ms, e.cpu_ms / o.cpu_ms, o.memory_kb > 0 ? e.memory_kb / o.memory_kb : 0.0);
        }
    }
    std::printf("\nratios are engine / way. goals on the table: wall <= 1.10 x single_row, cpu <= 1.50 x single_row;"
                " on both: wall < 1.00 x pqexec, memory <= 0.60 x pqexec\n");
    return 0;
}
