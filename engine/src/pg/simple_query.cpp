/*
 * Reads simple-query replies frame by frame through ReplyRules, keeping data rows only when asked,
 * and checking every row even when it is not kept. run_each writes several query messages at once
 * and reads each reply in turn with read_simple.
 */
#include "pg/simple_query.h"

#include "pg/protocol.h"
#include "pg/reply_rules.h"

#include <deque>

namespace ovrin::pg {

ClientResult<SimpleOutcome> run_simple(Client& client, std::string_view sql, Keep keep)
{
    // One query message gets one reply.
    ReplyReader reader(client.send(wire::query(sql), 1).front());
    return read_simple(client, reader, sql, keep);
}

ClientResult<SimpleOutcome> read_simple(Client& client, ReplyReader& reader, std::string_view sql, Keep keep)
{
    // The statement count from the text bounds how many completions the rules accept.
    ReplyRules rules(Flow::simple, ReplyRules::most_statements(sql));
    SimpleOutcome out;
    wire::Frame frame;
    while (reader.next(frame)) {
        const auto kind = rules.take(frame);
        bool whole = kind.has_value();
        if (kind == ReplyRules::Kind::row) {
            // Rows are kept only while no error has come; after one they are still split, so a
            // broken row is caught.
            if (keep == Keep::rows && rules.status()) {
                Row row;
                row.reserve(rules.fields().size());
                whole = rules.cells(frame.body, [&](std::optional<std::string_view> cell) {
                    row.push_back(cell ? std::optional<std::string>(std::string(*cell)) : std::nullopt);
                });
                if (whole)
                    out.rows.push_back(std::move(row));
            } else {
                whole = rules.cells(frame.body, [](auto) {});
            }
        }
        if (!whole) {
            // A frame that breaks the protocol aborts the whole client, not only this call.
            client.abort("protocol error: " + rules.why());
            return protocol_error(rules.why());
        }
    }
    // The reader's own ending failure is reported before any server error.
    if (!reader.ending())
        return reader.ending().error();
    if (!rules.status())
        return rules.status().error();
    out.status = reader.status();
    return out;
}

std::vector<ClientResult<SimpleOutcome>> run_each(Client& client, const std::vector<std::string_view>& texts,
                                                  size_t kept)
{
    std::string bytes;
    for (const auto text : texts)
        bytes += wire::query(text);
    auto replies = client.send(std::move(bytes), texts.size());
    // Readers first: an unread reply is let go, never left to hold the session.
    std::deque<ReplyReader> readers;
    for (const auto& reply : replies)
        readers.emplace_back(reply);
    std::vector<ClientResult<SimpleOutcome>> out;
    out.reserve(texts.size());
    // A kept index past the last text (e.g. texts.size()) keeps the rows of none.
    for (size_t i = 0; i < texts.size(); ++i)
        out.push_back(read_simple(client, readers[i], texts[i], i == kept ? Keep::rows : Keep::nothing));
    return out;
}

}  // namespace ovrin::pg
