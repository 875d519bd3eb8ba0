#include "pg/simple_query.h"

#include "pg/protocol.h"

namespace ovrin::pg {

ClientResult<SimpleOutcome> run_simple(Client& client, std::string_view sql)
{
    ReplyReader reader(client.send(wire::query(sql), 1).front());
    SimpleOutcome out;
    ClientStatus statements = ok_client_status();  // the first failure, once there is one
    std::optional<size_t> columns;
    auto broken = [&](std::string what) {
        client.abort("protocol error: " + what);
        return protocol_error(std::move(what));
    };
    wire::Frame frame;
    while (reader.next(frame)) {
        switch (frame.type) {
        case 'T': {
            auto fields = wire::parse_row_description(frame.body);
            if (!fields)
                return broken("malformed row description");
            columns = fields->size();
            break;
        }
        case 'D': {
            if (!columns)
                return broken("data row without a row description");
            if (!statements)
                break;
            Row row;
            row.reserve(*columns);
            if (!wire::for_each_cell(frame.body, *columns, [&](std::optional<std::string_view> cell) {
                    row.push_back(cell ? std::optional<std::string>(std::string(*cell)) : std::nullopt);
                }))
                return broken("data row does not match its row description");
            out.rows.push_back(std::move(row));
            break;
        }
        case 'C':
            columns.reset();
            out.counts.push_back(wire::completion_count(frame.body));
            break;
        case 'I':
            out.counts.push_back(0);
            break;
        case 'E': {
            auto error = wire::parse_error(frame.body);
            if (!error)
                return broken("malformed error response");
            if (statements)
                statements = ClientError{ClientError::Kind::server, std::move(*error), {}, {}};
            break;
        }
        case 'G':
        case 'H':
        case 'W':
            if (statements)
                statements = ClientError::other(std::string(copy_refused));
            break;
        case 'Z':
            break;
        default:
            return broken(std::string("unexpected message '") + frame.type + "' in a query reply");
        }
    }
    if (!reader.ending())
        return reader.ending().error();
    if (!statements)
        return std::move(statements).error();
    out.status = reader.status();
    return out;
}

}  // namespace ovrin::pg
