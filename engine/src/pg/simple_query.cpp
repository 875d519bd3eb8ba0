#include "pg/simple_query.h"

#include "pg/protocol.h"
#include "pg/reply_rules.h"

namespace ovrin::pg {

ClientResult<SimpleOutcome> run_simple(Client& client, std::string_view sql, Keep keep)
{
    ReplyReader reader(client.send(wire::query(sql), 1).front());
    ReplyRules rules(Flow::simple, ReplyRules::most_statements(sql));
    SimpleOutcome out;
    wire::Frame frame;
    while (reader.next(frame)) {
        const auto kind = rules.take(frame);
        bool whole = kind.has_value();
        if (kind == ReplyRules::Kind::row) {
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
            client.abort("protocol error: " + rules.why());
            return protocol_error(rules.why());
        }
    }
    if (!reader.ending())
        return reader.ending().error();
    if (!rules.status())
        return rules.status().error();
    out.status = reader.status();
    return out;
}

}  // namespace ovrin::pg
