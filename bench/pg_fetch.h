// What the PostgreSQL fetch benchmarks share: a fetch run in a child process so its CPU time
// and peak memory are its own, the medians of interleaved rounds, and the stored table of
// 10 mixed columns (1M rows unless OVRIN_BENCH_ROWS says otherwise) they read.
// Needs postgres.fixture's variables.
#pragma once

#include "median.h"

#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Sample {
    double wall_ms = 0;
    double cpu_ms = 0;
    double memory_kb = 0;  // peak resident growth while fetching
    uint64_t rows = 0;
    // The server process's own CPU time over the fetch, and how often it slept: the rows cost it
    // the same whoever reads them, so wall over server_cpu_ms is the reader's share, whatever
    // else runs on the machine; and a server that sleeps waits for a reader that fell behind.
    double server_cpu_ms = 0;
    double server_waits = 0;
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

int rounds()
{
    const std::string n = env("OVRIN_BENCH_ROUNDS");
    return n.empty() ? 5 : std::max(1, std::stoi(n));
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

// What /proc says of another process on this machine (the local server's backend): its CPU
// time in ms and its voluntary context switches; zeros when it cannot be read.
struct ProcessTimes {
    double cpu_ms = 0;
    double waits = 0;
};

ProcessTimes process_times(int pid)
{
    ProcessTimes t;
    if (pid <= 0)
        return t;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    if (const auto close = text.rfind(')'); close != std::string::npos) {
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        double ticks = 0;
        for (int i = 3; fields >> field && i <= 15; ++i)
            if (i >= 14)
                ticks += std::stod(field);  // utime, stime
        t.cpu_ms = ticks * 1e3 / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            t.waits = std::stod(line.substr(24));
    return t;
}

// Runs `run` in a child and gives what it gave (a default T when the child failed).
template <class T>
T from_child(const std::function<T()>& run)
{
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipe_fds[0]);
        const T out = run();
        (void)!write(pipe_fds[1], &out, sizeof out);
        _exit(0);
    }
    close(pipe_fds[1]);
    T out{};
    if (read(pipe_fds[0], &out, sizeof out) != sizeof out)
        out = {};
    close(pipe_fds[0]);
    waitpid(pid, nullptr, 0);
    return out;
}

// Runs setup, then fetch, in a child; measures only fetch, and the server process that
// server_pid names (when given) over it.
Sample in_child(const std::function<void*()>& setup, const std::function<uint64_t(void*)>& fetch,
                const std::function<int(void*)>& server_pid = {})
{
    return from_child<Sample>([&] {
        void* state = setup();
        const int server = server_pid ? server_pid(state) : 0;
        const ProcessTimes server_before = process_times(server);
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
        const ProcessTimes server_after = process_times(server);
        s.server_cpu_ms = server_after.cpu_ms - server_before.cpu_ms;
        s.server_waits = server_after.waits - server_before.waits;
        return s;
    });
}

Sample median_of(const std::vector<Sample>& runs)
{
    std::vector<double> wall, cpu, memory, server_cpu, server_waits;
    for (const auto& s : runs) {
        wall.push_back(s.wall_ms);
        cpu.push_back(s.cpu_ms);
        memory.push_back(s.memory_kb);
        server_cpu.push_back(s.server_cpu_ms);
        server_waits.push_back(s.server_waits);
    }
    return {median(wall), median(cpu), median(memory), runs.empty() ? 0 : runs.front().rows, median(server_cpu), median(server_waits)};
}

// libpq's single-row mode on conninfo: every row is read and its cells' lengths summed, none kept.
Sample single_row_fetch(const std::string& conninfo, const std::string& sql)
{
    return in_child(
        [&] { return static_cast<void*>(PQconnectdb(conninfo.c_str())); },
        [&](void* c) -> uint64_t {
            auto* conn = static_cast<PGconn*>(c);
            if (PQstatus(conn) != CONNECTION_OK || !PQsendQuery(conn, sql.c_str()) || !PQsetSingleRowMode(conn))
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
        },
        [](void* c) { return PQbackendPID(static_cast<PGconn*>(c)); });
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

void drop_table() { as_owner("DROP TABLE IF EXISTS " + table_name()); }

}  // namespace
