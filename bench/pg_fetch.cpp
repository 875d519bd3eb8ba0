// Fetching a large result (1M rows x 10 mixed columns by default) from the fixture's
// PostgreSQL on loopback, two ways: from generate_series (the server's own work hides much
// of the client's) and from a stored table with the same rows (the client is then the
// bottleneck). The engine's engine_query is run beside libpq's PQexec (keeps every row, as
// we do), libpq's single-row mode (keeps nothing) and psql -At > /dev/null. Each run
// happens in a child process so CPU time and peak memory are its own; every round runs
// every way of both sources in turn, and the ratios against the engine are of medians.
// Needs postgres.fixture's variables; OVRIN_BENCH_ROWS and OVRIN_BENCH_ROUNDS shorten it.
#include "median.h"
#include "ovrin/engine.h"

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
#include <fstream>
#include <functional>
#include <map>
#include <vector>
#include <string>

namespace {

struct Sample {
    double wall_ms = 0;
    double cpu_ms = 0;
    double memory_kb = 0;  // peak resident growth while fetching
    uint64_t rows = 0;
};

std::string env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

uint64_t row_count()
{
    const std::string n = env("OVRIN_BENCH_ROWS");
    return n.empty() ? 1000000 : std::stoull(n);
}

std::string columns_sql()
{
    return "g AS id, g * 2 AS twice, (g % 1000)::int2 AS small, g::numeric / 7 AS ratio, md5(g::text) AS hash, "
           "timestamptz '2024-01-01 00:00:00+00' + g * interval '1 second' AS at, g % 2 = 0 AS even, "
           "'name ' || g AS label, g * 1.5::float8 AS scaled, CASE WHEN g % 10 = 0 THEN NULL ELSE g % 97 END AS maybe "
           "FROM generate_series(1, "
        + std::to_string(row_count()) + ") g";
}

// The stored table: one per benchmark process, dropped at its end.
// (named once, before any child is forked)
const std::string& table_name()
{
    static const std::string name = "ovrin_bench_fetch_" + std::to_string(getpid());
    return name;
}

enum class Source { series,
                    table };
Source source = Source::series;  // what the next fetch reads; set before each child forks

std::string fetch_sql()
{
    if (source == Source::table)
        return "SELECT * FROM " + table_name();
    return "SELECT " + columns_sql();
}

long status_kb(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.compare(0, key.size(), key) == 0)
            return std::stol(line.substr(key.size()));
    return 0;
}

double cpu_ms(const rusage& u)
{
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// Runs setup, then fetch, in a child; measures only fetch.
Sample in_child(const std::function<void*()>& setup, const std::function<uint64_t(void*)>& fetch)
{
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipe_fds[0]);
        void* state = setup();
        const long rss_before = status_kb("VmRSS");
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        const auto start = std::chrono::steady_clock::now();
        Sample s;
        s.rows = fetch(state);
        s.wall_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        getrusage(RUSAGE_SELF, &after);
        s.cpu_ms = cpu_ms(after) - cpu_ms(before);
        s.memory_kb = static_cast<double>(status_kb("VmHWM") - rss_before);
        (void)!write(pipe_fds[1], &s, sizeof s);
        _exit(0);
    }
    close(pipe_fds[1]);
    Sample s;
    if (read(pipe_fds[0], &s, sizeof s) != sizeof s)
        s = {};
    close(pipe_fds[0]);
    waitpid(pid, nullptr, 0);
    return s;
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

Sample single_row_fetch()
{
    return in_child([] { return static_cast<void*>(PQconnectdb(conninfo().c_str())); },
                    [](void* c) -> uint64_t {
                        auto* conn = static_cast<PGconn*>(c);
                        if (!PQsendQuery(conn, fetch_sql().c_str()) || !PQsetSingleRowMode(conn))
                            return 0;
                        uint64_t rows = 0;
                        size_t bytes = 0;
                        while (PGresult* r = PQgetResult(conn)) {
                            if (PQresultStatus(r) == PGRES_SINGLE_TUPLE) {
                                ++rows;
                                for (int i = 0; i < PQnfields(r); ++i)
                                    bytes += static_cast<size_t>(PQgetlength(r, 0, i));
                            }
                            PQclear(r);
                        }
                        benchmark::DoNotOptimize(bytes);
                        return rows;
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

std::string owner_conninfo()
{
    return "host=" + env("OVRIN_PG_HOST") + " port=" + env("OVRIN_PG_PORT") + " user=" + env("OVRIN_PG_SUPER_USER") + " dbname=" + env("OVRIN_PG_DATABASE") + " sslmode=disable";
}

// Runs one statement as the table's owner; false (with the server's text) when it fails.
bool as_owner(const std::string& sql)
{
    PGconn* conn = PQconnectdb(owner_conninfo().c_str());
    PGresult* r = PQexec(conn, sql.c_str());
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    if (!ok)
        std::fprintf(stderr, "%s: %s", sql.substr(0, 40).c_str(), PQerrorMessage(conn));
    PQclear(r);
    PQfinish(conn);
    return ok;
}

bool make_table()
{
    // Frozen and analysed, so reading it writes nothing (no hint bits to set).
    return as_owner("DROP TABLE IF EXISTS " + table_name()) && as_owner("CREATE TABLE " + table_name() + " AS SELECT " + columns_sql()) && as_owner("VACUUM (FREEZE, ANALYZE) " + table_name()) && as_owner("GRANT SELECT ON " + table_name() + " TO PUBLIC");
}

struct Way {
    const char* name;
    Sample (*fetch)();
};
const Way ways[] = {{"engine", engine_fetch}, {"pqexec", pqexec_fetch}, {"single_row", single_row_fetch}, {"psql", psql_fetch}};
const std::pair<Source, const char*> sources[] = {{Source::series, "generate_series"}, {Source::table, "table"}};

std::map<std::string, std::vector<Sample>> samples;  // by "source/way"

Sample median_of(const std::vector<Sample>& runs)
{
    std::vector<double> wall, cpu, memory;
    for (const auto& s : runs) {
        wall.push_back(s.wall_ms);
        cpu.push_back(s.cpu_ms);
        memory.push_back(s.memory_kb);
    }
    return {median(wall), median(cpu), median(memory), runs.empty() ? 0 : runs.front().rows};
}

int rounds()
{
    const std::string n = env("OVRIN_BENCH_ROUNDS");
    return n.empty() ? 5 : std::max(1, std::stoi(n));
}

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
        as_owner("DROP TABLE IF EXISTS " + table_name());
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
