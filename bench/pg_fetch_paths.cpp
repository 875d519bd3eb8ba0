// Fetching the stored table (1M rows x 10 mixed columns by default) over every path a
// connection can take: plain TCP, TLS (sslmode require), the SSH tunnel and the tunnel with
// TLS inside. The engine (its own tunnel, the rows kept as the grid keeps them) runs beside
// libpq's single-row mode over the same path; through the tunnel libpq goes through an
// OpenSSH local forward (ssh -N -L) that this benchmark starts, and the forward's CPU time is
// counted as libpq's. Each fetch runs in a child process; every round runs every path both
// ways in turn, and the ratios are of medians. Then a fetch is cancelled at a few points
// (OVRIN_BENCH_CANCEL_AT, milliseconds, default 300,1000,4000): how long until it returned,
// and whether it stopped at all; and how long small replies take on each path.
// Needs postgres.fixture's and sshd.fixture's variables; OVRIN_BENCH_ROWS, OVRIN_BENCH_ROUNDS
// and OVRIN_BENCH_PATHS (a comma-separated list) narrow it.
#include "ovrin/engine.h"
#include "pg_fetch.h"

#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// One way of reaching the database. tls picks sslmode require instead of disable for both sides,
// and tunnel sends the engine through its own SSH option and libpq through the Forward's local
// port.
struct Path {
    const char* name;
    bool tls;
    bool tunnel;
};
// Each round runs the chosen paths in this order, and the report prints them in it. A tunnel
// path's mem/direct figure is looked up by its tls flag, so tunnel compares with plain and
// tunnel_tls with tls.
const Path paths[] = {{"plain", false, false}, {"tls", true, false}, {"tunnel", false, true}, {"tunnel_tls", true, true}};

bool chosen(const Path& p)
{
    const std::string only = env("OVRIN_BENCH_PATHS");
    // Commas go round both the list and the name so only whole items match: with OVRIN_BENCH_PATHS
    // set to plain,tunnel_tls the text is ,plain,tunnel_tls, which holds ,plain, and ,tunnel_tls,
    // but not ,tls,. An empty or unset variable chooses every path, and it is read afresh on each
    // call.
    return only.empty() || ("," + only + ",").find(std::string(",") + p.name + ",") != std::string::npos;
}

// table_name is fixed per process before any fork, so every child reads the same stored table.
std::string fetch_sql() { return "SELECT * FROM " + table_name(); }

// The OpenSSH client's local forward to the database, for libpq's side of the tunnel.
class Forward {
public:
    // Copies the key, picks a port, forks ssh and then waits until that port accepts connections;
    // true only once it does.
    bool start()
    {
        // ssh refuses a key others may read: a copy only we can.
        key_ = "/tmp/ovrin_bench_key_" + std::to_string(getpid());
        // The key file is read from the directory that OVRIN_SSH_KEY_DIR names.
        std::ifstream in(env("OVRIN_SSH_KEY_DIR") + "/ed25519.openssh");
        std::stringstream text;
        text << in.rdbuf();
        std::ofstream(key_) << text.str();
        // Mode 0600 leaves the copy readable by its owner alone.
        chmod(key_.c_str(), 0600);
        port_ = free_port();
        // The forward spec maps the chosen loopback port here to the database port on the SSH
        // host's own loopback.
        const std::string forward = "127.0.0.1:" + std::to_string(port_) + ":127.0.0.1:" + env("OVRIN_PG_PORT");
        const std::string target = env("OVRIN_SSH_USER") + "@" + env("OVRIN_SSH_HOST");
        const std::string ssh_port = env("OVRIN_SSH_PORT");
        pid_ = fork();
        if (pid_ == 0) {
            // -N runs no remote command and -F /dev/null ignores user config. BatchMode never
            // prompts, the host key is neither checked nor recorded, and ExitOnForwardFailure
            // makes ssh quit if it cannot bind the port.
            execlp("ssh", "ssh", "-N", "-F", "/dev/null", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no", "-o",
                   "UserKnownHostsFile=/dev/null", "-o", "ExitOnForwardFailure=yes", "-o", "LogLevel=ERROR", "-i",
                   key_.c_str(), "-p", ssh_port.c_str(), "-L", forward.c_str(), target.c_str(), static_cast<char*>(nullptr));
            // Reached only when execlp fails; 127 is the exit status the child then reports.
            _exit(127);
        }
        // Polls up to 1000 times at 10 ms, so a forward that takes longer than about ten seconds
        // to listen counts as failed.
        for (int i = 0; i < 1000; ++i) {
            if (reachable())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Runs when main returns, after the report as well as on the early error returns. It stops and
    // reaps ssh, then removes the key copy.
    ~Forward()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (!key_.empty())
            unlink(key_.c_str());
    }
    int port() const { return port_; }
    // The forward's own CPU time so far.
    double cpu_ms() const
    {
        std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The command name in parentheses may hold spaces, so parsing starts after the last ')'.
        // The text after ") " begins at field 3, and fields 14 and 15 are utime and stime in clock
        // ticks.
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        double ticks = 0;
        for (int i = 3; fields >> field && i <= 15; ++i)
            if (i >= 14)
                ticks += std::stod(field);  // utime, stime
        // Ticks become ms through _SC_CLK_TCK: 250 ticks at 100 per second give 2500 ms.
        return ticks * 1e3 / static_cast<double>(sysconf(_SC_CLK_TCK));
    }

private:
    // Binding loopback port 0 lets the kernel choose a free port, which getsockname reads back.
    // The socket is then closed so ssh can bind that port.
    static int free_port()
    {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        close(fd);
        return ntohs(a.sin_port);
    }
    // A TCP connect succeeds only once ssh is listening on the forward's port.
    bool reachable() const
    {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port_));
        const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(fd);
        return ok;
    }

    // Stays -1 until start forks, and the destructor signals only a positive pid.
    pid_t pid_ = -1;
    int port_ = 0;
    std::string key_;
};

// Set in main once the forward is up, and used only by the tunnel paths on libpq's side.
Forward* forward = nullptr;

std::string engine_options(const Path& p)
{
    std::string o = R"({"kind":"postgres","host":"127.0.0.1","port":)" + env("OVRIN_PG_PORT") + R"(,"user":")" + env("OVRIN_PG_TRUST_USER") + R"(","database":")" + env("OVRIN_PG_DATABASE") + R"(","ssl_mode":")" + (p.tls ? "require" : "disable") + "\"";
    // For tunnel paths the engine opens its own SSH tunnel with a password and the expected host
    // key fingerprint, without passing through the OpenSSH forward.
    if (p.tunnel)
        o += R"(,"ssh":{"host":")" + env("OVRIN_SSH_HOST") + R"(","port":)" + env("OVRIN_SSH_PORT") + R"(,"user":")" + env("OVRIN_SSH_USER") + R"(","password":")" + env("OVRIN_SSH_PASSWORD") + R"(","trusted_host_key":")" + env("OVRIN_SSH_HOSTKEY_ED25519_FP") + "\"}";
    return o + "}";
}

std::string libpq_conninfo(const Path& p)
{
    // Through the tunnel only the port changes: libpq talks to the forward's local port. In
    // tunnel_tls the TLS session runs end to end inside the ssh channel.
    const std::string port = p.tunnel ? std::to_string(forward->port()) : env("OVRIN_PG_PORT");
    return "host=127.0.0.1 port=" + port + " user=" + env("OVRIN_PG_TRUST_USER") + " dbname=" + env("OVRIN_PG_DATABASE") + " sslmode=" + (p.tls ? "require" : "disable");
}

const std::string& fetch_request()
{
    // Built once per process. The max_rows of 100000000 sits far above the default million rows,
    // so the cap does not cut the fetch short.
    static const std::string request = R"({"sql":")" + fetch_sql() + R"(","max_rows":100000000})";
    return request;
}

// The server process of an engine connection, asked before the fetch.
int engine_backend(void* conn)
{
    if (!conn)
        return 0;
    OvrinResult* r = engine_query(static_cast<OvrinConn*>(conn), R"j({"sql":"SELECT pg_backend_pid()"})j", nullptr);
    uint64_t len = 0;
    const char* cell = r ? result_cell(r, 0, 0, &len) : nullptr;
    // The PID arrives as the text of cell 0,0. Any missing connection, result or cell gives 0, and
    // process_times turns that into zero server figures.
    const int pid = cell ? std::atoi(std::string(cell, len).c_str()) : 0;
    result_free(r);
    return pid;
}

Sample engine_fetch(const Path& p)
{
    // The connection is made in setup, so connecting and the SSH handshake fall outside the timed
    // fetch.
    return in_child([&] { return static_cast<void*>(engine_connect(engine_options(p).c_str(), nullptr)); },
                    [](void* conn) -> uint64_t {
                        // A failed connect returns 0 rows, which path_rounds reports as the engine
                        // not returning every row.
                        if (!conn)
                            return 0;
                        OvrinResult* r = engine_query(static_cast<OvrinConn*>(conn), fetch_request().c_str(), nullptr);
                        return r ? result_row_count(r) : 0;  // kept, as the grid keeps it
                    },
                    engine_backend);
}

Sample libpq_fetch(const Path& p)
{
    // The forward is not the child, so its CPU is read here in the parent around the whole child
    // run. Say the forward reads 1200 ms before and 1650 ms after: libpq is charged 450 ms more,
    // and the tunnel's cost lands on libpq as the engine's own tunnel lands on the engine.
    const double forward_before = p.tunnel ? forward->cpu_ms() : 0;
    Sample s = single_row_fetch(libpq_conninfo(p), fetch_sql());
    if (p.tunnel)
        s.cpu_ms += forward->cpu_ms() - forward_before;
    return s;
}

// A fetch cancelled `at` into it: how long after the cancel it returned, and whether it
// came back cancelled (rather than with every row).
struct Stop {
    // A failed connect and a failed child both leave ms at -1 and cancelled false.
    double ms = -1;
    bool cancelled = false;
};

Stop cancelled_fetch(const Path& p, std::chrono::milliseconds at)
{
    return from_child<Stop>([&] {
        OvrinConn* conn = engine_connect(engine_options(p).c_str(), nullptr);
        if (!conn)
            return Stop{};
        // The cancel time is held as a raw steady_clock count in an atomic because the canceller
        // thread writes it while the main thread sits in engine_query.
        std::atomic<int64_t> cancelled_at{0};
        // The canceller sleeps for `at`, notes the time, then calls engine_cancel on the same
        // connection that the main thread is still fetching on.
        std::thread canceller([&] {
            std::this_thread::sleep_for(at);
            cancelled_at = Clock::now().time_since_epoch().count();
            engine_cancel(conn);
        });
        char* err = nullptr;
        OvrinResult* r = engine_query(conn, fetch_request().c_str(), &err);
        const auto returned = Clock::now();
        // Joining before reading cancelled_at makes sure the canceller has written it, even when
        // the fetch ended first.
        canceller.join();
        Stop s;
        // Counts as cancelled only when no result came back and the error text holds CANCELLED. A
        // fetch that finished with its rows does not count.
        s.cancelled = !r && err && std::string(err).find("CANCELLED") != std::string::npos;
        // Milliseconds from the cancel until engine_query returned. This is negative when the
        // fetch returned before the cancel was sent, and such a Stop is never counted as
        // cancelled.
        s.ms = std::chrono::duration<double, std::milli>(returned - Clock::time_point(Clock::duration(cancelled_at.load())))
                   .count();
        return s;
    });
}

// Small replies: the median time of one call, for a one-row query, a 1,000-row page and
// (the engine only) a catalog request, each asked many times on one connection.
struct Small {
    // Any field is -1 when the connection or any one of its calls failed. catalog_ms stays 0 on
    // libpq's side, which never measures it.
    double one_row_ms = 0;
    double page_ms = 0;
    double catalog_ms = 0;
};
// Each Small costs 100 calls per kind: 300 on an engine connection and 200 on a libpq one.
constexpr int small_calls = 100;

std::string page_sql() { return fetch_sql() + " LIMIT 1000"; }

template <class Call>
double median_call_ms(Call call)
{
    std::vector<double> ms;
    for (int i = 0; i < small_calls; ++i) {
        const auto start = Clock::now();
        // The first failed call ends the run with -1, so a broken path shows -1 instead of a
        // median of partial timings.
        if (!call())
            return -1;
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return median(ms);
}

Small engine_small(const Path& p)
{
    return from_child<Small>([&] {
        OvrinConn* conn = engine_connect(engine_options(p).c_str(), nullptr);
        if (!conn)
            return Small{-1, -1, -1};
        auto query = [conn](const std::string& sql) {
            // max_rows 1000 matches the page size. Each result is freed straight away, so memory
            // stays level over the 100 calls.
            OvrinResult* r = engine_query(conn, (R"({"sql":")" + sql + R"(","max_rows":1000})").c_str(), nullptr);
            const bool ok = r && result_row_count(r) > 0;
            result_free(r);
            return ok;
        };
        Small s;
        s.one_row_ms = median_call_ms([&] { return query("SELECT 1"); });
        s.page_ms = median_call_ms([&] { return query(page_sql()); });
        s.catalog_ms = median_call_ms([&] {
            char* reply = engine_request(conn, R"({"op":"objects","schema":"public"})");
            // The reply counts as good only when it is non-null and contains "ok" with its quotes.
            const bool ok = reply && std::string(reply).find(R"("ok")") != std::string::npos;
            engine_string_free(reply);
            return ok;
        });
        engine_close(conn);
        return s;
    });
}

Small libpq_small(const Path& p)
{
    return from_child<Small>([&] {
        // No status check here: a failed connection makes the first PQexec fail, so both fields
        // become -1. PQexec reads each reply whole, not in the single-row mode that the big fetch
        // uses.
        PGconn* conn = PQconnectdb(libpq_conninfo(p).c_str());
        auto query = [conn](const std::string& sql) {
            PGresult* r = PQexec(conn, sql.c_str());
            const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0;
            PQclear(r);
            return ok;
        };
        Small s;
        s.one_row_ms = median_call_ms([&] { return query("SELECT 1"); });
        s.page_ms = median_call_ms([&] { return query(page_sql()); });
        PQfinish(conn);
        return s;
    });
}

std::vector<int> cancel_points()
{
    const char* set = std::getenv("OVRIN_BENCH_CANCEL_AT");
    std::istringstream list(set ? set : "300,1000,4000");
    std::vector<int> out;
    // Splits on commas and skips empty items, so 300,,1000, gives 300 and 1000. std::stoi throws
    // on an item that is not a number.
    for (std::string item; std::getline(list, item, ',');)
        if (!item.empty())
            out.push_back(std::stoi(item));
    return out;
}

// Each vector gains one entry per round in run order, so index i of a path's engine and libpq
// vectors come from the same round. The per-round ratios in the report rely on that.
std::map<std::string, std::vector<Sample>> samples;  // by "path/way"
std::map<std::string, std::vector<Stop>> stops;      // by "path/at"
std::map<std::string, std::vector<Small>> smalls;    // by "path/way"

void path_rounds(benchmark::State& state)
{
    // One benchmark iteration is one round. The first pass fetches every chosen path, the engine
    // first and libpq right after it. The second pass times the small replies and the cancels.
    for (auto _ : state) {
        double engine_ms = 0;
        for (const Path& p : paths) {
            if (!chosen(p))
                continue;
            const Sample e = engine_fetch(p);
            const Sample l = libpq_fetch(p);
            if (e.rows != row_count() || l.rows != row_count()) {
                // Names the engine when its count is short, otherwise libpq, and ends the rounds.
                // Samples from earlier rounds stay in the maps and are still reported.
                state.SkipWithError((std::string(e.rows != row_count() ? "the engine" : "libpq") + " did not return every row over " + p.name).c_str());
                return;
            }
            engine_ms += e.wall_ms;
            samples[std::string(p.name) + "/engine"].push_back(e);
            samples[std::string(p.name) + "/libpq"].push_back(l);
        }
        for (const Path& p : paths) {
            if (!chosen(p))
                continue;
            smalls[std::string(p.name) + "/engine"].push_back(engine_small(p));
            smalls[std::string(p.name) + "/libpq"].push_back(libpq_small(p));
            for (int at : cancel_points())
                stops[std::string(p.name) + "/" + std::to_string(at)].push_back(cancelled_fetch(p, std::chrono::milliseconds(at)));
        }
        // Only the engine's fetch time goes to the manual clock, so the benchmark's own figure is
        // the engine's summed wall time per round, without libpq, small replies or cancels.
        state.SetIterationTime(engine_ms / 1e3);
    }
}

void print_figures()
{
    std::printf("\n%llu rows: medians of %d interleaved rounds (libpq: single-row mode; through the tunnel an OpenSSH "
                "forward, its CPU counted)\n",
                static_cast<unsigned long long>(row_count()), rounds());
    std::printf("%-11s %9s %9s %9s   %9s %9s %9s   %7s %7s %12s\n", "path", "engine ms", "cpu ms", "peak MiB", "libpq ms",
                "cpu ms", "peak MiB", "wall", "cpu", "mem/direct");
    for (const Path& p : paths) {
        const std::string key = p.name;
        if (!samples.count(key + "/engine"))
            continue;
        const Sample e = median_of(samples[key + "/engine"]);
        const Sample l = median_of(samples[key + "/libpq"]);
        const std::string direct = p.tls ? "tls/engine" : "plain/engine";
        // The engine's tunnel peak is divided by its peak on the direct path with the same TLS
        // setting: 180 MiB through tunnel_tls against 150 MiB over tls gives 1.20. Paths without a
        // tunnel print 0.
        const double memory = p.tunnel && samples.count(direct) ? e.memory_kb / median_of(samples[direct]).memory_kb : 0;
        std::printf("%-11s %9.0f %9.0f %9.1f   %9.0f %9.0f %9.1f   %7.2f %7.2f %12.2f\n", p.name, e.wall_ms, e.cpu_ms,
                    e.memory_kb / 1024, l.wall_ms, l.cpu_ms, l.memory_kb / 1024, e.wall_ms / l.wall_ms, e.cpu_ms / l.cpu_ms,
                    memory);
    }
    std::printf("ratios are engine / libpq over the same path; mem/direct is the engine's peak through the tunnel over "
                "its peak without it.\ngoals: wall <= 1.10 (plain, tls), <= 1.30 (tunnel_tls); the tunnel's every round "
                "<= 1.10 (below, over the server's CPU); cpu <= 1.50; mem/direct <= 1.00\n");
    // A median can hide rounds that are slow by turns: every round's own ratio (its engine fetch
    // over the libpq fetch run right after it) is what a goal must hold for. On a shared machine
    // the server's own speed changes from fetch to fetch; each fetch's wall over the server's
    // CPU for it takes that out, and the server's sleeps say whether the reader kept up.
    std::printf("\nthe rounds' wall ms, lowest - highest, and each round's ratio in the order run\n%-11s %17s %17s   %s\n",
                "path", "engine", "libpq", "ratio per round (worst)");
    for (const Path& p : paths) {
        const std::string key = p.name;
        if (!samples.count(key + "/engine"))
            continue;
        const auto& engine = samples[key + "/engine"];
        const auto& libpq = samples[key + "/libpq"];
        const Spread e = spreadOf(engine, &Sample::wall_ms);
        const Spread l = spreadOf(libpq, &Sample::wall_ms);
        std::printf("%-11s %8.0f - %6.0f %8.0f - %6.0f  ", p.name, e.low, e.high, l.low, l.high);
        std::vector<double> ratios;
        // engine[i] is paired with libpq[i], the libpq fetch run right after it in the same round.
        for (size_t i = 0; i < engine.size() && i < libpq.size(); ++i) {
            ratios.push_back(engine[i].wall_ms / libpq[i].wall_ms);
            std::printf(" %.2f", ratios.back());
        }
        std::printf("  (%.2f)\n", worst(ratios));
    }
    std::printf("\neach fetch's wall over the server's CPU for it, engine (libpq), the ratio of the two per round, "
                "and the server's sleeps per fetch, engine (libpq)\n%-11s %19s %19s   %s\n",
                "path", "engine", "libpq", "ratio per round (worst); sleeps");
    for (const Path& p : paths) {
        const std::string key = p.name;
        if (!samples.count(key + "/engine"))
            continue;
        const auto& engine = samples[key + "/engine"];
        const auto& libpq = samples[key + "/libpq"];
        // Wall time per ms of server CPU: 900 ms of wall over 600 ms of server CPU gives 1.5. It
        // is 0 when the server process could not be read.
        auto share = [](const Sample& s) { return s.server_cpu_ms > 0 ? s.wall_ms / s.server_cpu_ms : 0; };
        std::vector<double> e, l, ratios;
        for (size_t i = 0; i < engine.size() && i < libpq.size(); ++i) {
            e.push_back(share(engine[i]));
            l.push_back(share(libpq[i]));
            // The engine's share over libpq's in the same round, or 0 when libpq's share is
            // unknown.
            ratios.push_back(l.back() > 0 ? e.back() / l.back() : 0);
        }
        std::printf("%-11s %6.2f (%4.2f-%4.2f) %6.2f (%4.2f-%4.2f)  ", p.name, median(e), *std::min_element(e.begin(), e.end()),
                    worst(e), median(l), *std::min_element(l.begin(), l.end()), worst(l));
        for (double r : ratios)
            std::printf(" %.2f", r);
        std::printf("  (%.2f);", worst(ratios));
        for (size_t i = 0; i < e.size(); ++i)
            std::printf(" %.0f(%.0f)", engine[i].server_waits, libpq[i].server_waits);
        std::printf("\n");
    }
    std::printf("\nsmall replies, ms per call (median of %d calls, then of the rounds): engine (libpq), ratio\n%-11s %22s %22s %12s\n",
                small_calls, "path", "one row", "1,000-row page", "catalog");
    for (const Path& p : paths) {
        const std::string key = p.name;
        if (!smalls.count(key + "/engine"))
            continue;
        // Takes the median over all rounds of one Small field, for one side of one path.
        auto of = [&](const std::string& way, double Small::*field) {
            std::vector<double> v;
            for (const Small& s : smalls[key + "/" + way])
                v.push_back(s.*field);
            return median(v);
        };
        char one[64], page[64];
        std::snprintf(one, sizeof one, "%.3f (%.3f) %.2f", of("engine", &Small::one_row_ms), of("libpq", &Small::one_row_ms),
                      of("engine", &Small::one_row_ms) / of("libpq", &Small::one_row_ms));
        std::snprintf(page, sizeof page, "%.3f (%.3f) %.2f", of("engine", &Small::page_ms), of("libpq", &Small::page_ms),
                      of("engine", &Small::page_ms) / of("libpq", &Small::page_ms));
        std::printf("%-11s %22s %22s %12.3f\n", p.name, one, page, of("engine", &Small::catalog_ms));
    }
    // Empty when the cancel list is empty or no round reached its second pass.
    if (stops.empty())
        return;
    std::printf("\nthe engine's fetch cancelled at a point: ms from the cancel until it returned, median (worst); "
                "'done' when every row came back instead (in some rounds: +done)\n%-11s",
                "path");
    for (int at : cancel_points())
        std::printf(" %16s", ("at " + std::to_string(at) + " ms").c_str());
    std::printf("\n");
    for (const Path& p : paths) {
        if (!chosen(p))
            continue;
        std::printf("%-11s", p.name);
        for (int at : cancel_points()) {
            const auto& runs = stops[std::string(p.name) + "/" + std::to_string(at)];
            std::vector<double> ms;
            size_t done = 0;
            for (const Stop& s : runs) {
                // Only fetches that came back cancelled enter the median. A path prints done when
                // every run finished, and adds +done when only some did.
                if (s.cancelled)
                    ms.push_back(s.ms);
                else
                    ++done;
            }
            char cell[64];
            if (ms.empty())
                std::snprintf(cell, sizeof cell, "done");
            else
                std::snprintf(cell, sizeof cell, "%.0f (%.0f)%s", median(ms), worst(ms), done ? " +done" : "");
            std::printf(" %16s", cell);
        }
        std::printf("\n");
    }
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Both fixtures must have exported their ports before anything starts.
    if (env("OVRIN_PG_PORT").empty() || env("OVRIN_SSH_PORT").empty()) {
        std::fprintf(stderr, "needs the postgres and sshd fixtures: start them and source their env files\n");
        return 1;
    }
    Forward ssh_forward;
    if (!ssh_forward.start()) {
        std::fprintf(stderr, "the OpenSSH forward did not start\n");
        return 1;
    }
    // Set only after the forward is up, so the tunnel paths never read a forward that is not
    // listening.
    forward = &ssh_forward;
    if (!make_table())
        return 1;
    // UseManualTime reports the time path_rounds sets, and Iterations(rounds()) makes each round
    // exactly one iteration, five unless OVRIN_BENCH_ROUNDS says otherwise.
    benchmark::RegisterBenchmark("path_rounds", path_rounds)->UseManualTime()->Iterations(rounds())->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The table is dropped before the report, which uses only the samples already stored.
    drop_table();
    print_figures();
    return 0;
}
