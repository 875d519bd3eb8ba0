// Arbitrary server bytes through the PostgreSQL message readers: framing, the script and
// describe replies into a result store, a save's statement's reply by the rules every reader
// holds, error fields (whole and in pieces), and the SCRAM server messages.
#include "pg/auth.h"
#include "pg/protocol.h"
#include "pg/reply.h"
#include "pg/reply_rules.h"
#include "pg/script_run.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace ovrin::pg;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint64_t max_rows = data[0] % 4;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

    // The same reply fed to both readers, message by message, as the caller's thread does.
    ScriptRun run({"SELECT", "INSERT", "", "COPY"}, max_rows, 6);
    Describe describe;
    ReplyRules execute(Flow::execute, 1);
    bool run_ok = true, describe_ok = true, execute_ok = true;
    size_t pos = 0;
    wire::Frame frame;
    while (wire::next_frame(bytes, pos, frame) == wire::Scan::frame) {
        if (run_ok)
            run_ok = run.feed(frame);
        if (describe_ok)
            describe_ok = describe.feed(frame);
        if (execute_ok) {
            const auto kind = execute.take(frame);
            execute_ok = kind && (kind != ReplyRules::Kind::row || execute.cells(frame.body, [](auto) {}));
        }
        // An error taken in pieces, as a long one is, reads as it does whole while no field
        // is past the bound.
        const auto whole = wire::parse_error(frame.body);
        wire::BoundedErrorBody pieces;
        const size_t piece = 1 + max_rows * 3;
        for (size_t at = 0; at < frame.body.size(); at += piece)
            pieces.feed(frame.body.substr(at, piece));
        const auto bounded = wire::parse_error(pieces.body());
        if (bool(whole) != bool(bounded) || (whole && (whole->message != bounded->message || whole->detail != bounded->detail || whole->severity != bounded->severity)))
            __builtin_trap();
        wire::completion_count(frame.body);
        if (auto fields = wire::parse_row_description(frame.body))
            wire::for_each_cell(frame.body, fields->size(), [](auto) {});
    }
    if (run_ok) {
        auto result = run.finish();
        for (uint64_t r = 0; r < result->rows; ++r)
            for (uint64_t c = 0; c < result->columns.size(); ++c)
                result->cell(r, c);
    }

    // The chunks a driver would hand over, read back through a reply.
    auto reply = std::make_shared<Reply>();
    Chunk chunk(bytes.size());
    chunk.append(bytes.data(), bytes.size());
    reply->deliver(std::move(chunk), nullptr);
    reply->finish('I');
    ReplyReader reader(reply);
    while (reader.next(frame)) {
    }

    auth::Scram scram("pencil", "rOprNGfwEbeRWgbNEkqO");
    if (scram.client_final(bytes))
        (void)scram.verify_server_final(bytes);
    auth::unbase64(bytes);
    return 0;
}
