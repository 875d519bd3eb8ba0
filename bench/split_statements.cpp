// The splitter's throughput on a large script, beside a plain scan for ";" over the same
// bytes; "vs_byte_scan" is how many times longer the splitter takes than that scan.
#include "sql/split_statements.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>

namespace {

// About 8 MB of statements of the kinds a script holds: comments, literals, quoted names,
// dollar quotes, a trigger and a BEGIN ATOMIC body.
const std::string& script()
{
    static const std::string text = [] {
        const std::string pieces[] = {
            "SELECT id, name, 'it''s; here' AS note FROM \"public\".\"people\" WHERE id > 10;\n",
            "-- a comment; with a semicolon\nUPDATE t SET a = E'x\\';y' WHERE b = 1;\n",
            "/* block /* nested */ comment */ INSERT INTO t (a, b) VALUES ($1, 'v');\n",
            "CREATE FUNCTION f() RETURNS text AS $body$ SELECT 'a;b'; $body$ LANGUAGE sql;\n",
            "CREATE TRIGGER tr AFTER INSERT ON t BEGIN UPDATE u SET n = CASE WHEN 1 THEN 2 END; END;\n",
            "CREATE FUNCTION g() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT 1; SELECT 2; END;\n",
            "SELECT \xC3\xA6"
            "bler, `x;y` FROM \xC3\xB8"
            "l;\n",
        };
        std::string out;
        while (out.size() < (8u << 20))
            for (const auto& p : pieces)
                out += p;
        return out;
    }();
    return text;
}

size_t byte_scan(const std::string& text) { return std::count(text.begin(), text.end(), ';'); }

void split(benchmark::State& state, bool postgres)
{
    const std::string& text = script();
    int64_t iterations = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        benchmark::DoNotOptimize(ovrin::sql::split_statements(text, postgres));
        ++iterations;
    }
    const std::chrono::duration<double> split_time = std::chrono::steady_clock::now() - start;

    // The same number of passes of the byte scan, timed in the same run.
    const auto scan_start = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < iterations; ++i)
        benchmark::DoNotOptimize(byte_scan(text));
    const std::chrono::duration<double> scan_time = std::chrono::steady_clock::now() - scan_start;

    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.counters["vs_byte_scan"] = split_time.count() / std::max(scan_time.count(), 1e-9);
}

void BM_SplitPostgres(benchmark::State& state) { split(state, true); }
void BM_SplitSqlite(benchmark::State& state) { split(state, false); }

void BM_ByteScan(benchmark::State& state)
{
    const std::string& text = script();
    for (auto _ : state)
        benchmark::DoNotOptimize(byte_scan(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_ByteScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitPostgres)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitSqlite)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
