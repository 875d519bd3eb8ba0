// Saving 1,000 edited rows of a 1M-row table, as a table tab saves them, beside the same rows
// named by their key or row identity alone. A row named by an exact key needs nothing more; a
// row named by its row identity carries every value its page read, which its statement
// compares; the proven save hands back the page's definition too (on SQLite with each set
// cell's shown text for a row named by its key), which it checks the table against. SQLite by primary key and by the row
// identity, and PostgreSQL by primary key when
// the fixture's OVRIN_PG_* variables are set. Rounds alternate the two saves over fresh pages;
// the summary gives the medians and their ratio, which the goal bounds at 1.2.
// OVRIN_BENCH_ROWS and OVRIN_BENCH_ROUNDS shorten it.
#include "median.h"
#include "ovrin/engine.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>
#include <optional>
#include <string>
#include <vector>

namespace {

using Json = nlohmann::json;

constexpr int edited_rows = 1000;
constexpr double goal = 1.2;

int env_int(const char* name, int fallback)
{
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

std::string take(char* text)
{
    std::string out = text ? text : "";
    engine_string_free(text);
    return out;
}

void run(OvrinConn* conn, const std::string& sql)
{
    char* error = nullptr;
    OvrinResult* r = engine_query(conn, Json{{"sql", sql}, {"max_rows", 1}}.dump().c_str(), &error);
    if (!r) {
        std::fprintf(stderr, "setup failed: %s\n", take(error).c_str());
        std::exit(1);
    }
    result_free(r);
}

struct Target {
    const char* name;
    std::optional<std::string> schema;
    std::string table;
    std::vector<std::string> key;  // empty: the row identity
};

// A page of edited_rows rows from `offset`, made into the batch a table tab sends: each row's v
// set to `value`, named by its key, and by its row identity with (when `proven`) every value.
Json batch(OvrinConn* conn, const Target& t, uint64_t offset, const std::string& value, bool proven)
{
    Json browse{{"table", t.table}, {"limit", edited_rows}, {"offset", offset}, {"with_rowid", t.key.empty()}, {"order", Json::array({{{"column", "id"}, {"descending", false}}})}};
    if (t.schema)
        browse["schema"] = *t.schema;
    char* error = nullptr;
    OvrinResult* page = engine_query(conn, Json{{"browse", browse}, {"max_rows", edited_rows}}.dump().c_str(), &error);
    if (!page) {
        std::fprintf(stderr, "page failed: %s\n", take(error).c_str());
        std::exit(1);
    }
    const Json meta = Json::parse(take(result_meta(page)));
    const auto column = [&](const std::string& name) -> std::optional<uint64_t> {
        for (uint64_t c = 0; c < meta["columns"].size(); ++c)
            if (meta["columns"][c]["name"] == name)
                return c;
        return std::nullopt;
    };
    const auto cell = [&](uint64_t row, uint64_t col) {
        uint64_t len = 0;
        const char* text = result_cell(page, row, col, &len);
        return std::string(text ? text : "", len);
    };
    Json changes = Json::array();
    for (uint64_t row = 0; row < result_row_count(page); ++row) {
        Json key = Json::array();
        if (t.key.empty()) {
            key.push_back(Json::array({"__ovrin_rowid__", cell(row, 0)}));
            for (uint64_t col = 1; proven && col < meta["columns"].size(); ++col)
                key.push_back(Json::array({meta["columns"][col]["name"], cell(row, col)}));
        }
        for (const auto& name : t.key)
            key.push_back(Json::array({name, cell(row, *column(name))}));
        Json change{{"kind", "update"}, {"key", key}, {"set", Json::array({Json::array({"v", value})})}};
        // A table tab's save also hands back what its page showed: on SQLite each set cell's text
        // of a row named by its key.
        if (proven && !t.key.empty() && meta.contains("definition") && meta["definition"].contains("schema_version"))
            change["shown"] = Json::array({cell(row, *column("v"))});
        changes.push_back(std::move(change));
    }
    result_free(page);
    Json out{{"op", "apply_changes"}, {"table", t.table}, {"changes", changes}};
    if (t.schema)
        out["schema"] = *t.schema;
    // And the page's definition, which the save checks the table against.
    if (proven && meta.contains("definition"))
        out["definition"] = meta["definition"];
    return out;
}

double save_ms(OvrinConn* conn, const Json& request)
{
    const std::string text = request.dump();
    const auto start = std::chrono::steady_clock::now();
    const std::string reply = take(engine_request(conn, text.c_str()));
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (reply.rfind("{\"ok\"", 0) != 0) {
        std::fprintf(stderr, "save failed: %.300s\n", reply.c_str());
        std::exit(1);
    }
    return ms;
}

// Alternating rounds over pages spread through the table, after one round that warms the
// caches and is not counted; false when the goal is missed.
bool measure(OvrinConn* conn, const Target& t, int rows, int rounds)
{
    std::vector<double> plain, proven;
    for (int round = 0; round <= rounds; ++round) {
        const uint64_t offset = static_cast<uint64_t>(rows / (rounds + 1)) * round;
        const std::string value = "round " + std::to_string(round);
        // Each batch is read just before its save: the other save changes the values a row
        // named by its row identity carries.
        const auto save = [&](bool checked) {
            const double ms = save_ms(conn, batch(conn, t, offset, value + (checked ? " proven" : " plain"), checked));
            if (round > 0)
                (checked ? proven : plain).push_back(ms);
        };
        save(round % 2 == 0);
        save(round % 2 != 0);
    }
    const double ratio = median(proven) / median(plain);
    std::printf("%-22s %d rows saved of %d: unproven %8.1f ms, proven %8.1f ms (worst %8.1f), ratio %.2f (goal <= %.1f)\n",
                t.name, edited_rows, rows, median(plain), median(proven), worst(proven), ratio, goal);
    return ratio <= goal;
}

}  // namespace

int main()
{
    const int rows = env_int("OVRIN_BENCH_ROWS", 1000000);
    const int rounds = env_int("OVRIN_BENCH_ROUNDS", 7);
    bool met = true;

    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("ovrin-row-changes-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "rows.db").string();
    OvrinConn* lite = engine_connect(Json{{"kind", "sqlite"}, {"path", path}}.dump().c_str(), nullptr);
    if (!lite)
        return 1;
    const std::string fill = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " + std::to_string(rows)
        + ") SELECT x, 'value ' || x, x * 3 FROM c";
    run(lite, "PRAGMA journal_mode = WAL; CREATE TABLE keyed (id INTEGER PRIMARY KEY, v TEXT, n INT); INSERT INTO keyed " + fill + "; CREATE TABLE bare (id INT, v TEXT, n INT); INSERT INTO bare " + fill + "; CREATE INDEX bare_id ON bare (id)");
    met = measure(lite, {"SQLite, by key", std::nullopt, "keyed", {"id"}}, rows, rounds) && met;
    met = measure(lite, {"SQLite, by row identity", std::nullopt, "bare", {}}, rows, rounds) && met;
    engine_close(lite);
    std::filesystem::remove_all(dir);

    if (const char* host = std::getenv("OVRIN_PG_HOST")) {
        const Json options{{"kind", "postgres"},
                           {"host", host},
                           {"port", env_int("OVRIN_PG_PLAIN_PORT", 5432)},
                           {"user", std::getenv("OVRIN_PG_SUPER_USER") ? std::getenv("OVRIN_PG_SUPER_USER") : ""},
                           {"database", std::getenv("OVRIN_PG_DATABASE") ? std::getenv("OVRIN_PG_DATABASE") : "postgres"},
                           {"ssl_mode", "disable"}};
        char* error = nullptr;
        OvrinConn* pg = engine_connect(options.dump().c_str(), &error);
        if (!pg) {
            std::fprintf(stderr, "PostgreSQL: %s\n", take(error).c_str());
            return 1;
        }
        const std::string schema = "bench_rows_" + std::to_string(getpid());
        run(pg, "CREATE SCHEMA " + schema + "; CREATE TABLE " + schema + ".keyed (id int PRIMARY KEY, v text, n int); INSERT INTO " + schema + ".keyed SELECT x, 'value ' || x, x * 3 FROM generate_series(1, " + std::to_string(rows) + ") x; ANALYZE " + schema + ".keyed");
        met = measure(pg, {"PostgreSQL, by key", schema, "keyed", {"id"}}, rows, rounds) && met;
        run(pg, "DROP SCHEMA " + schema + " CASCADE");
        engine_close(pg);
    } else {
        std::printf("PostgreSQL skipped: OVRIN_PG_* not set\n");
    }
    return met ? 0 : 1;
}
