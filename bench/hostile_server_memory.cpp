// The program's memory while a server floods it with messages whose contents it could keep:
// a fake PostgreSQL server on the loopback (in a thread, writing its flood as it goes, so it
// holds little itself) answers through the engine's C functions:
//   - parameters at login / in a query: 2,000,000 ParameterStatus messages with distinct names;
//   - completions: a query answered with 2,000,000 CommandComplete messages;
//   - copy requests: a query answered with 2,000,000 CopyInResponse messages while the server
//     reads nothing, so each CopyFail the client owes stays with it;
//   - unread rows: the startup SQL answered with 2,000,000 rows, which nothing reads;
//   - error field / notice field: a query answered with an error, or a notice before its row,
//     whose message text is 100 MB, beside an ordinary error of a few bytes.
// Each case runs in a child process of its own; it reports the process's peak resident size
// (VmHWM) and how much that grew over the case, with the call's outcome. --quick: 200,000
// messages, texts of 10 MB. Goal: a few MB of growth for each, whatever the count; the long
// texts within a few MB of the ordinary error.
#include "flooding_server.h"
#include "pg_socket.h"
#include "pg_wire.h"
#include "process_memory.h"

#include <ovrin/engine.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace pg_wire;

using Out = pg_socket::PieceWriter;

const std::string ready = message('Z', "I");

std::string parameter(size_t i)
{
    char name[32];
    std::snprintf(name, sizeof name, "flood.parameter_%07zu", i);
    return message('S', std::string(name) + '\0' + "a value the client has no use for at all" + '\0');
}

struct Case {
    const char* name;
    // What the server sends after the authentication's ok, before its ready.
    std::function<void(Out&, size_t)> login;
    // Its answer to the client's first query after the login (the startup SQL, when given; else
    // a script of two statements, which goes without a description).
    std::function<void(Out&, size_t)> answer;
    const char* startup_sql = nullptr;
    // The server reads nothing more once it has answered.
    bool deaf = false;
};

void answer_one_row(Out& out)
{
    out.put(message('T', be16(1) + "a" + '\0' + std::string(6, '\0') + be32(23) + std::string(8, '\0')));
    out.put(message('D', be16(1) + be32(1) + "1"));
    out.put(message('C', std::string("SELECT 1") + '\0'));
    out.put(ready);
}

// The length of a field's text: count times 50 bytes (100 MB at 2,000,000).
size_t text_field_bytes(size_t count) { return count * 50; }

std::string error_response(const std::string& text)
{
    return message('E', std::string("SERROR") + '\0' + "C42P01" + '\0' + "M" + text + '\0' + '\0') + ready;
}

// Runs one case in this process: connect, one query, then the figures.
int run_case(const Case& c, size_t count)
{
    auto with_count = [count](const std::function<void(Out&, size_t)>& write) -> FloodingServer::Write {
        if (!write)
            return nullptr;
        return [write, count](Out& out) { write(out, count); };
    };
    FloodingServer server(with_count(c.login), with_count(c.answer), c.deaf);

    const double before = processMemory::MiB("VmRSS");
    processMemory::resetPeak();
    const auto start = std::chrono::steady_clock::now();
    std::string options = "{\"kind\":\"postgres\",\"host\":\"127.0.0.1\",\"port\":" + std::to_string(server.port())
        + ",\"user\":\"bench\",\"database\":\"bench\",\"ssl_mode\":\"disable\",\"connect_timeout\":60";
    if (c.startup_sql)
        options += std::string(",\"startup_sql\":\"") + c.startup_sql + "\"";
    options += "}";
    char* error = nullptr;
    std::string outcome;
    OvrinConn* conn = engine_connect(options.c_str(), &error);
    if (conn && !c.startup_sql) {
        OvrinResult* r = engine_query(conn, "{\"sql\":\"SELECT 1; SELECT 1\",\"max_rows\":10}", &error);
        if (r) {
            outcome = "query ok, " + std::to_string(result_row_count(r)) + " row";
            result_free(r);
        }
    } else if (conn) {
        outcome = "connected";
    }
    if (error) {
        outcome = std::to_string(std::strlen(error)) + " bytes: " + error;
        engine_string_free(error);
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const double peak = processMemory::MiB("VmHWM");
    if (outcome.size() > 150)
        outcome = outcome.substr(0, 150) + "…";
    std::printf("%-16s peak %7.1f MB, %+7.1f MB over the case, %7.0f ms: %s\n", c.name, peak, peak - before, ms,
                outcome.c_str());
    std::fflush(stdout);
    // A deaf server's session cannot end politely; the figures are taken.
    if (c.deaf)
        _exit(0);
    if (conn)
        engine_close(conn);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const size_t count = quick ? 200000 : 2000000;
    const std::vector<Case> cases = {
        {"parameters/login", [](Out& out, size_t n) { for (size_t i = 0; i < n; ++i) out.put(parameter(i)); },
         [](Out& out, size_t) { answer_one_row(out); }},
        {"parameters/query", nullptr,
         [](Out& out, size_t n) {
             for (size_t i = 0; i < n; ++i)
                 out.put(parameter(i));
             answer_one_row(out);
         }},
        {"completions", nullptr,
         [](Out& out, size_t n) {
             for (size_t i = 0; i < n; ++i)
                 out.put(message('C', std::string("SELECT 0") + '\0'));
             out.put(ready);
         }},
        {"copy requests", nullptr,
         [](Out& out, size_t n) {
             for (size_t i = 0; i < n; ++i)
                 out.put(message('G', std::string(1, '\0') + be16(0)));
             out.put(message('E', std::string("SERROR") + '\0' + "C57014" + '\0' + "Mcopy failed" + '\0' + '\0'));
             out.put(ready);
         },
         nullptr, true},
        {"ordinary error", nullptr, [](Out& out, size_t) { out.put(error_response("no such table")); }},
        {"error field", nullptr,
         [](Out& out, size_t n) {
             out.put(text_message_start('E', std::string("SERROR") + '\0' + "C42P01" + '\0', 'M', text_field_bytes(n)));
             out.fill('t', text_field_bytes(n));
             out.put(std::string(2, '\0') + ready);
         }},
        {"notice field", nullptr,
         [](Out& out, size_t n) {
             out.put(text_message_start('N', std::string("SNOTICE") + '\0' + "C00000" + '\0', 'M', text_field_bytes(n)));
             out.fill('t', text_field_bytes(n));
             out.put(std::string(2, '\0'));
             answer_one_row(out);
         }},
        {"unread rows", nullptr,
         [](Out& out, size_t n) {
             out.put(message('T', be16(1) + "a" + '\0' + std::string(6, '\0') + be32(23) + std::string(8, '\0')));
             for (size_t i = 0; i < n; ++i)
                 out.put(message('D', be16(1) + be32(1) + "1"));
             out.put(message('C', "SELECT " + std::to_string(n) + '\0'));
             out.put(ready);
         },
         "SELECT generate_series(1, 2000000)"},
    };
    std::printf("%zu messages per case\n", count);
    std::fflush(stdout);
    for (const Case& c : cases) {
        const pid_t child = fork();
        if (child == 0)
            _exit(run_case(c, count));
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            std::printf("%-16s the case ended abnormally (status %d)\n", c.name, status);
    }
    return 0;
}
