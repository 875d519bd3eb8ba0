// The twelve engine functions: read the texts, dispatch to a backend, write the answer.
// Nothing thrown inside ever leaves these functions.
#include "ovrin/engine.h"

#include "config/config.h"
#include "error/core_error.h"
#include "json/error_record.h"
#include "json/reader.h"
#include "json/writer.h"
#include "pg/connection.h"
#include "request/changes.h"
#include "request/coded_texts.h"
#include "request/query_request.h"
#include "result/result_set.h"
#include "sql/browse_select.h"
#include "sql/free_filter.h"
#include "sql/split_statements.h"
#include "sqlite/connection.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

using namespace ovrin;

namespace {

// One callable made of several lambdas, each taking one kind of backend.
template <class... On>
struct Overloads : On... {
    using On::operator()...;
};

// What a handle stands for. The handle itself (an OvrinConn*) is a number that is never given
// out twice, not the record's address: a call that comes with a closed handle finds nothing
// rather than a record made since for another connection.
struct Connection {
    std::variant<std::shared_ptr<sqlite::Connection>, std::shared_ptr<pg::Connection>> backend;

    bool postgres() const { return std::holds_alternative<std::shared_ptr<pg::Connection>>(backend); }
    // Calls the one of `on` that takes this backend: a sqlite::Connection& or a pg::Connection&.
    template <class... On>
    auto visit(On... on)
    {
        return std::visit([&](const auto& open) { return Overloads<On...>{on...}(*open); }, backend);
    }
};

// The open connections by handle. Every call holds its record for as long as it runs, so a
// close while a call runs (to end a session whose server stopped answering) frees nothing
// that call still uses, and a cancel that overlaps a close neither.
struct LiveTable {
    std::mutex mutex;
    std::unordered_map<uintptr_t, std::shared_ptr<Connection>> connections;  // guarded by mutex
    uintptr_t next_handle = 1;                                               // guarded by mutex
};

// Never destroyed, like the runtime: a close still running on a pool thread when the
// process exits must not meet a table the exit handlers have freed.
LiveTable& live()
{
    static LiveTable* const table = new LiveTable;
    return *table;
}

// The record of an open handle; null once it is closed.
std::shared_ptr<Connection> held(OvrinConn* handle)
{
    LiveTable& table = live();
    std::lock_guard lock(table.mutex);
    const auto found = table.connections.find(reinterpret_cast<uintptr_t>(handle));
    return found == table.connections.end() ? nullptr : found->second;
}

CoreError closed_handle()
{
    return CoreError::make(code::closed, std::string(closed_message));
}

std::string_view input_text(const char* p)
{
    if (!p)
        return {};
    std::string_view s(p);
    return json::is_valid_utf8(s) ? s : std::string_view{};
}

constexpr std::string_view out_of_memory = R"({"error":{"code":"INTERNAL","message":"out of memory"}})";

// Hands a text to the caller: NUL bytes dropped, malloc'ed for engine_string_free. When
// the text does not fit in memory, the short out-of-memory record is handed out instead.
char* to_c_string(std::string_view s) noexcept
{
    char* out = static_cast<char*>(std::malloc(s.size() + 1));
    if (!out) {
        s = out_of_memory;
        out = static_cast<char*>(std::malloc(s.size() + 1));
        if (!out)
            return nullptr;
    }
    size_t n = 0;
    for (size_t from = 0; from < s.size();) {
        const size_t nul = std::min(s.find('\0', from), s.size());
        std::memcpy(out + n, s.data() + from, nul - from);
        n += nul - from;
        from = nul + 1;
    }
    out[n] = '\0';
    return out;
}

CoreError fault(const char* what)
{
    std::string text = what ? what : "";
    return CoreError::make(code::internal, text.empty() ? "internal error" : text);
}

// Runs work and turns anything thrown into an INTERNAL error record.
template <class F>
auto guarded(F&& work) noexcept -> decltype(work())
{
    try {
        return work();
    } catch (const std::bad_alloc&) {
        try {
            return fault("out of memory");
        } catch (...) {
        }
    } catch (const std::exception& e) {
        try {
            return fault(e.what());
        } catch (...) {
        }
    } catch (...) {
        try {
            return fault(nullptr);
        } catch (...) {
        }
    }
    // Building the record itself failed (out of memory); these short texts need no allocation.
    return CoreError{std::string(code::internal), "out of memory", std::nullopt};
}

void report(char** error_out, const CoreError& error) noexcept
{
    if (error_out)
        *error_out = to_c_string(json::error_record(error));
}

// A PostgreSQL call's outcome, its failure as through_tunnel says.
template <class T>
Result<T> through_tunnel(pg::Connection& conn, Result<T> outcome)
{
    if (!outcome)
        return pg::through_tunnel(conn, std::move(outcome).error());
    return outcome;
}

Result<std::unique_ptr<result::ResultSet>> run_query(Connection& conn, std::string_view text)
{
    auto request = request::parse_query(text);
    if (!request)
        return std::move(request).error();
    request::decode_texts(*request);
    const bool pg = conn.postgres();
    std::string sql;
    uint64_t hidden = 0;
    const bool page = request->browse.has_value();
    if (page) {
        // The free filter is refused before anything runs when it could leave its parentheses.
        if (const auto& raw = request->browse->raw_filter)
            if (auto checked = sql::check_free_filter(*raw, pg); !checked)
                return std::move(checked).error();
        hidden = sql::hidden_columns(*request->browse, pg);
    } else if (request->sql) {
        sql = *request->sql;
    } else {
        return CoreError::make(code::request, "Nothing to run");
    }
    const uint64_t max_rows = request->max_rows;
    // The classes follow the row identity.
    std::optional<size_t> classes_at;
    if (page && request->browse->with_classes)
        classes_at = request->browse->with_rowid ? 1 : 0;
    auto result = conn.visit(
        [&](sqlite::Connection& lite) {
            return page ? sqlite::query_page(lite, *request->browse, max_rows, classes_at) : sqlite::query(lite, sql, max_rows);
        },
        [&](pg::Connection& postgres) {
            return through_tunnel(postgres, page ? pg::query_page(postgres, sql::browse_select(*request->browse, true), max_rows) : pg::query(postgres, sql, max_rows));
        });
    if (result) {
        auto& set = *result.value();
        set.hidden_leading = std::min<uint64_t>(hidden, set.columns.size());
    }
    return result;
}

Result<json::Value> run_request(Connection& conn, std::string_view text)
{
    // A save's batch is read straight into its record: its parsed value would be the largest
    // part of the save's own work.
    if (auto changes = request::read_change_request(text)) {
        const std::string_view kind = changes->op;
        return conn.visit([&](sqlite::Connection& lite) { return sqlite::change_request(lite, kind, changes->changes); },
                          [&](pg::Connection& postgres) {
                              return through_tunnel(postgres, pg::change_request(postgres, kind, changes->changes));
                          });
    }
    auto value = json::parse(text);
    if (!value)
        return std::move(value).error();
    request::decode_texts(*value);
    std::string kind;
    if (value->is_object()) {
        auto op = value->find("op");
        if (op != value->end() && op->is_string())
            kind = op->get<std::string>();
    }
    return conn.visit([&](sqlite::Connection& lite) { return sqlite::request(lite, kind, *value); },
                      [&](pg::Connection& postgres) { return through_tunnel(postgres, pg::request(postgres, kind, *value)); });
}

}  // namespace

extern "C" {

OvrinConn* engine_connect(const char* options_json, char** error_out)
{
    const std::string_view text = input_text(options_json);
    auto conn = guarded([&]() -> Result<OvrinConn*> {
        auto config = config::parse(text);
        if (!config)
            return std::move(config).error();
        auto c = std::make_shared<Connection>();
        if (config->kind == config::DbKind::postgres) {
            auto pg = pg::connect(*config);
            if (!pg)
                return std::move(pg).error();
            c->backend = std::move(pg).value();
        } else {
            auto lite = sqlite::open(*config);
            if (!lite)
                return std::move(lite).error();
            c->backend = std::move(lite).value();
        }
        LiveTable& table = live();
        std::lock_guard lock(table.mutex);
        // Spaced as addresses would be, for whatever looks at a handle's alignment.
        const uintptr_t handle = table.next_handle++ * alignof(std::max_align_t);
        table.connections.emplace(handle, std::move(c));
        return reinterpret_cast<OvrinConn*>(handle);
    });
    if (!conn) {
        report(error_out, conn.error());
        return nullptr;
    }
    return conn.value();
}

void engine_close(OvrinConn* handle)
{
    std::shared_ptr<Connection> conn;
    try {
        {
            LiveTable& table = live();
            std::lock_guard lock(table.mutex);
            const auto found = table.connections.find(reinterpret_cast<uintptr_t>(handle));
            if (found == table.connections.end())
                return;
            conn = std::move(found->second);
            table.connections.erase(found);
        }
        conn->visit([](sqlite::Connection&) {}, [](pg::Connection& postgres) { pg::close(postgres); });
    } catch (...) {
        // A fault while saying goodbye changes nothing: the connection is released below.
    }
    // A call still running holds the record; the connection goes when that call returns.
    try {
        conn.reset();
    } catch (...) {
    }
}

OvrinResult* engine_query(OvrinConn* handle, const char* request_json, char** error_out)
{
    const std::string_view text = input_text(request_json);
    auto result = guarded([&]() -> Result<std::unique_ptr<result::ResultSet>> {
        const std::shared_ptr<Connection> conn = held(handle);
        if (!conn)
            return closed_handle();
        return run_query(*conn, text);
    });
    if (!result) {
        report(error_out, result.error());
        return nullptr;
    }
    return reinterpret_cast<OvrinResult*>(std::move(result).value().release());
}

char* engine_request(OvrinConn* handle, const char* request_json)
{
    const std::string_view text = input_text(request_json);
    auto reply = guarded([&]() -> Result<json::Value> {
        const std::shared_ptr<Connection> conn = held(handle);
        if (!conn)
            return closed_handle();
        return run_request(*conn, text);
    });
    if (!reply)
        return to_c_string(json::error_record(reply.error()));
    try {
        std::string out = "{\"ok\":";
        out += json::write(reply.value());
        out += '}';
        return to_c_string(out);
    } catch (...) {
        return to_c_string(out_of_memory);
    }
}

void engine_cancel(OvrinConn* handle)
{
    try {
        const std::shared_ptr<Connection> conn = held(handle);
        if (!conn)
            return;
        conn->visit([](sqlite::Connection& lite) { sqlite::interrupt(lite); }, [](pg::Connection& postgres) { pg::cancel(postgres); });
    } catch (...) {
    }
}

char* engine_split_statements(const char* sql, const char* dialect)
{
    try {
        const std::string_view script = input_text(sql);
        const bool postgres = dialect && std::string_view(dialect) == "postgres";
        std::string out = "[";
        char buf[24];
        bool first = true;
        for (const auto& [start, end] : sql::split_statements(script, postgres)) {
            if (!first)
                out += ',';
            first = false;
            out += '[';
            out.append(buf, std::to_chars(buf, buf + sizeof buf, start).ptr);
            out += ',';
            out.append(buf, std::to_chars(buf, buf + sizeof buf, end).ptr);
            out += ']';
        }
        out += ']';
        return to_c_string(out);
    } catch (...) {
        return to_c_string("[]");
    }
}

void engine_string_free(char* text) { std::free(text); }

void result_free(OvrinResult* result) { delete reinterpret_cast<result::ResultSet*>(result); }

uint64_t result_row_count(const OvrinResult* result)
{
    return reinterpret_cast<const result::ResultSet*>(result)->rows;
}

uint64_t result_column_count(const OvrinResult* result)
{
    return reinterpret_cast<const result::ResultSet*>(result)->columns.size();
}

char* result_meta(const OvrinResult* result)
{
    try {
        return to_c_string(reinterpret_cast<const result::ResultSet*>(result)->meta_json());
    } catch (...) {
        return to_c_string("{}");
    }
}

const char* result_cell(const OvrinResult* result, uint64_t row, uint64_t column, uint64_t* len_out)
{
    auto cell = reinterpret_cast<const result::ResultSet*>(result)->cell(row, column);
    if (len_out)
        *len_out = cell ? cell->size() : 0;
    return cell ? cell->data() : nullptr;
}

}  // extern "C"
