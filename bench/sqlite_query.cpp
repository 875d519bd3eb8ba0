// engine_query over a 1M-row x 10-column SQLite table beside the sqlite3 shell printing the
// same table in list mode to /dev/null, and beside a bare C loop of sqlite3_step +
// sqlite3_column_text over every cell (what any reader of SQLite has to do; the engine's
// own work is what it adds to that). Each side runs in a child process of its own, so
// that its peak memory is its own: the shell's from wait4, the others' from getrusage
// inside their child, with the child's memory before the query subtracted for the memory
// goal. Every round runs the three in turn; the summary gives ratios of medians.
// OVRIN_BENCH_ROWS and OVRIN_BENCH_ROUNDS shorten it.
#include "median.h"
#include "ovrin/engine.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

int table_rows = 1000000;
const char* const select_all = "SELECT * FROM t";

struct Sample {
    double seconds = 0;
    double cpu_seconds = 0;  // engine and bare loop: user + system time of the query
    double peak_kib = 0;     // the process's whole peak resident memory
    double growth_kib = 0;   // engine only: peak above what the child held before the query
    double text_bytes = 0;   // engine only: bytes of all cell texts kept
    double cells = 0;        // engine only
};

struct Runs {
    std::vector<Sample> engine, shell, bare;
} runs;

std::string db_path;

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double cpu_now()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double resident_kib()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * (sysconf(_SC_PAGESIZE) / 1024.0);
}

// Ten columns of the kinds tables hold: integers, reals, short and longer texts, NULLs.
void make_database(const std::string& path)
{
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK)
        std::abort();
    const std::string sql =
        "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;"
        "CREATE TABLE t (id INTEGER PRIMARY KEY, qty INT, bucket INT, price REAL, ratio REAL,"
        " name TEXT, code TEXT, grp TEXT, delta INT, note TEXT);"
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < "
        + std::to_string(table_rows) + ") INSERT INTO t SELECT x, (x * 7919) % 1000003, x % 100, x / 8.0, round(x * 0.013, 3),"
                                       " 'name-' || x, printf('C%08X', x * 2654435761 % 4294967296),"
                                       " CASE WHEN x % 5 = 0 THEN NULL ELSE 'group ' || (x % 13) END, -x,"
                                       " substr('lorem ipsum dolor sit amet, consectetur adipiscing', 1, x % 48) FROM c;";
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "could not build the table: %s\n", error ? error : "?");
        std::abort();
    }
    sqlite3_close(db);
}

// In the child: connect, run the query keeping every row, report through the pipe.
void engine_child(int out)
{
    Sample s;
    const std::string options = "{\"kind\":\"sqlite\",\"path\":\"" + db_path + "\"}";
    OvrinConn* conn = engine_connect(options.c_str(), nullptr);
    if (!conn)
        _exit(2);
    const std::string request = std::string("{\"sql\":\"") + select_all + "\",\"max_rows\":2000000}";
    const double before = resident_kib();
    const double cpu_start = cpu_now();
    const auto start = std::chrono::steady_clock::now();
    OvrinResult* result = engine_query(conn, request.c_str(), nullptr);
    s.seconds = seconds_since(start);
    s.cpu_seconds = cpu_now() - cpu_start;
    if (!result)
        _exit(3);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    s.peak_kib = static_cast<double>(usage.ru_maxrss);
    s.growth_kib = s.peak_kib - before;
    const uint64_t rows = result_row_count(result);
    const uint64_t columns = result_column_count(result);
    if (rows != static_cast<uint64_t>(table_rows) || columns != 10)
        _exit(4);
    uint64_t text = 0;
    for (uint64_t r = 0; r < rows; ++r)
        for (uint64_t c = 0; c < columns; ++c) {
            uint64_t len = 0;
            result_cell(result, r, c, &len);
            text += len;
        }
    s.text_bytes = static_cast<double>(text);
    s.cells = static_cast<double>(rows * columns);
    result_free(result);
    engine_close(conn);
    if (write(out, &s, sizeof s) != static_cast<ssize_t>(sizeof s))
        _exit(5);
    _exit(0);
}

// In the child: the same rows read with nothing but step and column_text.
void bare_child(int out)
{
    Sample s;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        _exit(2);
    const double before = resident_kib();
    const double cpu_start = cpu_now();
    const auto start = std::chrono::steady_clock::now();
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, select_all, -1, &stmt, nullptr) != SQLITE_OK)
        _exit(3);
    const int columns = sqlite3_column_count(stmt);
    uint64_t rows = 0, text = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        for (int c = 0; c < columns; ++c) {
            const unsigned char* t = sqlite3_column_text(stmt, c);
            benchmark::DoNotOptimize(t);
            text += static_cast<uint64_t>(sqlite3_column_bytes(stmt, c));
        }
        ++rows;
    }
    sqlite3_finalize(stmt);
    s.seconds = seconds_since(start);
    s.cpu_seconds = cpu_now() - cpu_start;
    if (rows != static_cast<uint64_t>(table_rows))
        _exit(4);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    s.peak_kib = static_cast<double>(usage.ru_maxrss);
    s.growth_kib = s.peak_kib - before;
    s.text_bytes = static_cast<double>(text);
    s.cells = static_cast<double>(rows * columns);
    sqlite3_close(db);
    if (write(out, &s, sizeof s) != static_cast<ssize_t>(sizeof s))
        _exit(5);
    _exit(0);
}

Sample in_child(void (*child)(int))
{
    int fds[2];
    if (pipe(fds) != 0)
        std::abort();
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        child(fds[1]);
        _exit(6);
    }
    close(fds[1]);
    Sample s;
    const bool got = read(fds[0], &s, sizeof s) == static_cast<ssize_t>(sizeof s);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "a child failed (status %d)\n", status);
        std::abort();
    }
    return s;
}

Sample run_shell()
{
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null_out = open("/dev/null", O_WRONLY);
        if (null_out < 0 || dup2(null_out, STDOUT_FILENO) < 0)
            _exit(126);
        execlp("sqlite3", "sqlite3", "-list", db_path.c_str(), select_all, static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    Sample s;
    s.seconds = seconds_since(start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "the sqlite3 shell failed (status %d)\n", status);
        std::abort();
    }
    s.peak_kib = static_cast<double>(usage.ru_maxrss);
    return s;
}

Sample median_of(const std::vector<Sample>& all)
{
    std::vector<double> seconds, cpu, peak, growth;
    for (const auto& s : all) {
        seconds.push_back(s.seconds);
        cpu.push_back(s.cpu_seconds);
        peak.push_back(s.peak_kib);
        growth.push_back(s.growth_kib);
    }
    Sample m = all.empty() ? Sample{} : all.front();
    m.seconds = median(seconds);
    m.cpu_seconds = median(cpu);
    m.peak_kib = median(peak);
    m.growth_kib = median(growth);
    return m;
}

// One round runs all three in turn, so a machine that gets busier or quieter during the
// run weighs on all of them alike.
void BM_Rounds(benchmark::State& state)
{
    for (auto _ : state) {
        const Sample e = in_child(engine_child);
        runs.engine.push_back(e);
        runs.shell.push_back(run_shell());
        runs.bare.push_back(in_child(bare_child));
        state.SetIterationTime(e.seconds);
    }
    state.counters["engine_ms"] = median_of(runs.engine).seconds * 1000;
    state.counters["shell_ms"] = median_of(runs.shell).seconds * 1000;
    state.counters["bare_ms"] = median_of(runs.bare).seconds * 1000;
}

std::string env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

}  // namespace

int main(int argc, char** argv)
{
    if (!env("OVRIN_BENCH_ROWS").empty())
        table_rows = std::stoi(env("OVRIN_BENCH_ROWS"));
    const int rounds = env("OVRIN_BENCH_ROUNDS").empty() ? 5 : std::max(1, std::stoi(env("OVRIN_BENCH_ROUNDS")));
    char dir_template[] = "/tmp/ovrin-bench-sqlite-XXXXXX";
    if (!mkdtemp(dir_template))
        return 1;
    const std::string dir = dir_template;
    db_path = dir + "/million.db";
    make_database(db_path);
    // Every side reads the file from the page cache.
    in_child(engine_child);
    run_shell();

    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("rounds", BM_Rounds)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(rounds);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    if (!runs.engine.empty()) {
        const Sample e = median_of(runs.engine), sh = median_of(runs.shell), b = median_of(runs.bare);
        const double budget_kib = (1.3 * e.text_bytes + 8 * e.cells) / 1024;
        std::printf("\n%d rows x 10 columns, medians of %zu interleaved rounds: engine %.0f ms, shell %.0f ms, bare loop %.0f ms\n",
                    table_rows, runs.engine.size(), e.seconds * 1000, sh.seconds * 1000, b.seconds * 1000);
        std::printf("engine/bare loop wall time: %.3f  (goal <= 1.15); cpu time %.3f (%.0f ms / %.0f ms)\n",
                    e.seconds / b.seconds, e.cpu_seconds / b.cpu_seconds, e.cpu_seconds * 1000, b.cpu_seconds * 1000);
        std::printf("engine/shell wall time:     %.3f  (goal < 1.0)\n", e.seconds / sh.seconds);
        std::printf("engine/shell peak memory:   %.2f  (%.1f MiB / %.1f MiB; the engine keeps every row)\n",
                    e.peak_kib / sh.peak_kib, e.peak_kib / 1024, sh.peak_kib / 1024);
        std::printf("engine memory for the result: %.1f MiB; goal <= 1.3 x %.1f MiB text + 8 B x %.0f cells = %.1f MiB"
                    " (ratio %.3f)\n",
                    e.growth_kib / 1024, e.text_bytes / (1024 * 1024), e.cells, budget_kib / 1024,
                    e.growth_kib / budget_kib);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
