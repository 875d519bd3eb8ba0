// engine_query over a 1M-row x 10-column SQLite table beside the sqlite3 shell printing the
// same table in list mode to /dev/null, in one run. Each side runs in a child process of
// its own, so that its peak memory is its own: the shell's from wait4, the engine's from
// getrusage inside its child, with the child's memory before the query subtracted for the
// memory goal. The summary gives the ratios engine/shell of wall time and of peak memory.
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

namespace {

constexpr int table_rows = 1000000;
const char* const select_all = "SELECT * FROM t";

struct Sample {
  double seconds = 0;
  double peak_kib = 0;       // the process's whole peak resident memory
  double growth_kib = 0;     // engine only: peak above what the child held before the query
  double text_bytes = 0;     // engine only: bytes of all cell texts kept
  double cells = 0;          // engine only
};

struct Best {
  Sample engine;
  Sample shell;
} best;

std::string db_path;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double resident_kib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * (sysconf(_SC_PAGESIZE) / 1024.0);
}

// Ten columns of the kinds tables hold: integers, reals, short and longer texts, NULLs.
void make_database(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) std::abort();
  const std::string sql =
      "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;"
      "CREATE TABLE t (id INTEGER PRIMARY KEY, qty INT, bucket INT, price REAL, ratio REAL,"
      " name TEXT, code TEXT, grp TEXT, delta INT, note TEXT);"
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " +
      std::to_string(table_rows) +
      ") INSERT INTO t SELECT x, (x * 7919) % 1000003, x % 100, x / 8.0, round(x * 0.013, 3),"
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
[[noreturn]] void engine_child(int out) {
  Sample s;
  const std::string options = "{\"kind\":\"sqlite\",\"path\":\"" + db_path + "\"}";
  OvrinConn* conn = engine_connect(options.c_str(), nullptr);
  if (!conn) _exit(2);
  const std::string request = std::string("{\"sql\":\"") + select_all + "\",\"max_rows\":2000000}";
  const double before = resident_kib();
  const auto start = std::chrono::steady_clock::now();
  OvrinResult* result = engine_query(conn, request.c_str(), nullptr);
  s.seconds = seconds_since(start);
  if (!result) _exit(3);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  s.peak_kib = static_cast<double>(usage.ru_maxrss);
  s.growth_kib = s.peak_kib - before;
  const uint64_t rows = result_row_count(result);
  const uint64_t columns = result_column_count(result);
  if (rows != table_rows || columns != 10) _exit(4);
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
  if (write(out, &s, sizeof s) != static_cast<ssize_t>(sizeof s)) _exit(5);
  _exit(0);
}

Sample run_engine() {
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    engine_child(fds[1]);
  }
  close(fds[1]);
  Sample s;
  const bool got = read(fds[0], &s, sizeof s) == static_cast<ssize_t>(sizeof s);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "the engine's child failed (status %d)\n", status);
    std::abort();
  }
  return s;
}

Sample run_shell() {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null_out = open("/dev/null", O_WRONLY);
    if (null_out < 0 || dup2(null_out, STDOUT_FILENO) < 0) _exit(126);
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

void keep_best(Sample& best_so_far, const Sample& s) {
  if (best_so_far.seconds == 0 || s.seconds < best_so_far.seconds) {
    const double peak = best_so_far.peak_kib;
    best_so_far = s;
    if (peak != 0) best_so_far.peak_kib = std::min(peak, s.peak_kib);
  }
}

void BM_EngineQuery(benchmark::State& state) {
  for (auto _ : state) {
    const Sample s = run_engine();
    state.SetIterationTime(s.seconds);
    keep_best(best.engine, s);
  }
  state.counters["peak_MiB"] = best.engine.peak_kib / 1024;
  state.counters["growth_MiB"] = best.engine.growth_kib / 1024;
  state.counters["text_MiB"] = best.engine.text_bytes / (1024 * 1024);
}

void BM_Sqlite3Shell(benchmark::State& state) {
  for (auto _ : state) {
    const Sample s = run_shell();
    state.SetIterationTime(s.seconds);
    keep_best(best.shell, s);
  }
  state.counters["peak_MiB"] = best.shell.peak_kib / 1024;
}

BENCHMARK(BM_EngineQuery)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Sqlite3Shell)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  char dir_template[] = "/tmp/ovrin-bench-sqlite-XXXXXX";
  if (!mkdtemp(dir_template)) return 1;
  const std::string dir = dir_template;
  db_path = dir + "/million.db";
  make_database(db_path);
  // Both sides read the file from the page cache.
  run_engine();
  run_shell();

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  if (best.engine.seconds > 0 && best.shell.seconds > 0) {
    const double budget_kib = (1.3 * best.engine.text_bytes + 8 * best.engine.cells) / 1024;
    std::printf("\nengine/shell wall time:   %.3f  (goal <= 1.0; best of each: %.0f ms / %.0f ms)\n",
                best.engine.seconds / best.shell.seconds, best.engine.seconds * 1000, best.shell.seconds * 1000);
    std::printf("engine/shell peak memory: %.2f  (%.1f MiB / %.1f MiB; the engine keeps every row)\n",
                best.engine.peak_kib / best.shell.peak_kib, best.engine.peak_kib / 1024, best.shell.peak_kib / 1024);
    std::printf("engine memory for the result: %.1f MiB; goal <= 1.3 x %.1f MiB text + 8 B x %.0f cells = %.1f MiB"
                " (ratio %.3f)\n",
                best.engine.growth_kib / 1024, best.engine.text_bytes / (1024 * 1024), best.engine.cells,
                budget_kib / 1024, best.engine.growth_kib / budget_kib);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
