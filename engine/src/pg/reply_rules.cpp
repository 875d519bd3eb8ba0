#include "pg/reply_rules.h"

#include <algorithm>

namespace ovrin::pg {

ReplyRules::ReplyRules(Flow flow, size_t most_completions) : flow_(flow), most_completions_(most_completions) {}

size_t ReplyRules::most_statements(std::string_view sql)
{
    return static_cast<size_t>(std::count(sql.begin(), sql.end(), ';')) + 1;
}

bool ReplyRules::broken(std::string what)
{
    why_ = std::move(what);
    return false;
}

bool ReplyRules::allowed(char type) const
{
    switch (type) {
    case 'T':
    case 'E':
    case 'Z':
        return true;
    case 'D':
    case 'C':
    case 'I':
    case 'G':  // COPY FROM STDIN
    case 'H':  // COPY TO STDOUT
    case 'W':  // COPY both ways
        return flow_ != Flow::describe;
    case '1':  // ParseComplete
    case 'n':  // NoData
        return flow_ != Flow::simple;
    case '2':  // BindComplete
        return flow_ == Flow::execute;
    case 't':  // ParameterDescription
        return flow_ == Flow::describe;
    default:
        return false;
    }
}

std::optional<ReplyRules::Kind> ReplyRules::take(const wire::Frame& frame)
{
    if (!allowed(frame.type)) {
        broken(std::string("unexpected message '") + frame.type + "' in a " + (flow_ == Flow::describe ? "describe" : "query") + " reply");
        return std::nullopt;
    }
    switch (frame.type) {
    case 'T': {
        // A statement's result is complete before the next is described: taking the next
        // in its place would drop its rows without a word.
        if (open_) {
            broken("row description before the previous result was complete");
            return std::nullopt;
        }
        auto fields = wire::parse_row_description(frame.body);
        if (!fields) {
            broken("malformed row description");
            return std::nullopt;
        }
        fields_ = std::move(*fields);
        columns_ = fields_.size();
        open_ = true;
        return Kind::described;
    }
    case 'D':
        // A row with no open result (none described, or its result already complete or
        // failed) belongs to nothing.
        if (!open_) {
            broken("data row without a row description");
            return std::nullopt;
        }
        return Kind::row;
    case 'C':
    case 'I':
        // Every completion is kept (a message per statement), so a reply gets no more of
        // them than its request has statements.
        if (++completions_ > most_completions_) {
            broken("more command completions than the request has statements");
            return std::nullopt;
        }
        open_ = false;
        count_ = frame.type == 'C' ? wire::completion_count(frame.body) : 0;
        tag_ = frame.type == 'C' ? frame.body.substr(0, frame.body.find('\0')) : std::string_view();
        return Kind::completed;
    case 'E': {
        auto error = wire::parse_error(frame.body);
        if (!error) {
            broken("malformed error response");
            return std::nullopt;
        }
        open_ = false;
        if (status_)
            status_ = ClientError{ClientError::Kind::server, std::move(*error), {}, {}};
        return Kind::failed;
    }
    case 'G':
    case 'H':
    case 'W':
        if (status_)
            status_ = ClientError::other(std::string(copy_refused));
        return Kind::copy;
    default:
        return Kind::other;
    }
}

}  // namespace ovrin::pg
