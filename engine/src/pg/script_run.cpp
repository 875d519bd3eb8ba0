#include "pg/script_run.h"

#include "utf8/white_space.h"

#include <charconv>

namespace ovrin::pg {

std::string verb(std::string_view s)
{
    s = utf8::trim_white_space(s);
    while (s.size() >= 2) {
        if (s.substr(0, 2) == "--") {
            const size_t lf = s.find('\n');
            s = lf == std::string_view::npos ? std::string_view{} : s.substr(lf + 1);
        } else if (s.substr(0, 2) == "/*") {
            const size_t end = s.find("*/", 2);
            s = end == std::string_view::npos ? std::string_view{} : s.substr(end + 2);
        } else {
            break;
        }
        s = utf8::trim_white_space(s);
    }
    auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    size_t start = 0;
    while (start < s.size() && !letter(s[start]))
        ++start;
    size_t end = start;
    std::string out;
    while (end < s.size() && letter(s[end])) {
        const char c = s[end++];
        out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return out;
}

namespace {

std::string_view command_tag(std::string_view body)
{
    if (!body.empty() && body.back() == '\0')
        body.remove_suffix(1);
    return body;
}

}  // namespace

bool is_numeric_type(std::string_view t)
{
    return t == "int2" || t == "int4" || t == "int8" || t == "float4" || t == "float8" || t == "numeric" || t == "money" || t == "oid";
}

ScriptRun::ScriptRun(std::vector<std::string> keywords, uint64_t max_rows)
    : keywords_(std::move(keywords)), max_rows_(max_rows) {}

bool ScriptRun::fail(std::string what)
{
    protocol_error_ = std::move(what);
    return false;
}

// The hot loop of a fetch: the same checks as wire::for_each_cell, written straight into
// the store.
bool ScriptRun::take_row(std::string_view body)
{
    auto& set = *open_;
    const size_t columns = set.columns.size();
    const auto* p = reinterpret_cast<const unsigned char*>(body.data());
    const auto* const end = p + body.size();
    if (end - p < 2 || ((size_t{p[0]} << 8) | p[1]) != columns)
        return false;
    p += 2;
    const uint64_t first = set.ends.size();
    const size_t text_start = set.text.size();
    for (size_t i = 0; i < columns; ++i) {
        if (end - p < 4)
            return false;
        const uint32_t length = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
        p += 4;
        if (length == 0xffffffffu) {
            set.mark_null(first + i);
        } else {
            if (length > static_cast<size_t>(end - p))
                return false;
            set.text.append(reinterpret_cast<const char*>(p), length);
            p += length;
        }
        set.ends.push_back(set.text.size());
    }
    if (p != end)
        return false;
    if (set.plain_from(first, text_start))
        return true;
    // Bytes that are not UTF-8 (a SQL_ASCII database's, or a server's that sends them
    // anyway): the row again, its cells checked one by one.
    set.drop_from(first, text_start);
    size_t column = 0;
    return wire::for_each_cell(body, columns, [&](std::optional<std::string_view> cell) {
        if (cell)
            set.push_checked(*cell, column);
        else
            set.push_null();
        ++column;
    });
}

bool ScriptRun::feed(const wire::Frame& frame)
{
    switch (frame.type) {
    case 'T': {
        // A statement's result is complete before the next is described: replacing it
        // would drop its rows without a word.
        if (open_)
            return fail("row description before the previous result was complete");
        auto fields = wire::parse_row_description(frame.body);
        if (!fields)
            return fail("malformed row description");
        open_ = std::make_unique<result::ResultSet>();
        open_->columns.reserve(fields->size());
        for (auto& f : *fields)
            open_->columns.push_back({std::move(f.name), "", false});
        return true;
    }
    case 'D': {
        // A row with no open result (none described, or its result already complete) would
        // be dropped without a word.
        if (!open_)
            return fail("data row without a row description");
        auto& set = *open_;
        if (set.rows >= max_rows_) {
            set.truncated = true;
            // Still checked, so a broken row is never passed over in silence.
            return wire::for_each_cell(frame.body, set.columns.size(), [](auto) {})
                ? true
                : fail("data row does not match its row description");
        }
        // A broken row fails the whole call, so what it left in the set never shows.
        if (!take_row(frame.body))
            return fail("data row does not match its row description");
        ++set.rows;
        return true;
    }
    case 'C':
    case 'I': {
        const uint64_t n = frame.type == 'C' ? wire::completion_count(frame.body) : 0;
        const std::string keyword = completions_ < keywords_.size() ? keywords_[completions_] : std::string();
        ++completions_;
        const bool row_tag = keyword == "INSERT" || keyword == "UPDATE" || keyword == "DELETE" || keyword == "MERGE";
        // The server ends a transaction that failed with ROLLBACK whatever ended it.
        if (frame.type == 'C' && rolled_back_.empty() && (keyword == "COMMIT" || keyword == "END" || keyword == "PREPARE")
            && command_tag(frame.body) == "ROLLBACK")
            rolled_back_ = keyword;
        if (open_) {
            messages_.push_back((row_tag ? keyword : std::string("SELECT")) + " " + std::to_string(open_->rows));
            finished_ = std::move(open_);
        } else if (row_tag || keyword == "COPY") {
            messages_.push_back(keyword + " " + std::to_string(n));
            affected_ = n;
        } else {
            messages_.push_back(keyword + " OK");
        }
        return true;
    }
    case 'E': {
        auto e = wire::parse_error(frame.body);
        if (!e)
            return fail("malformed error response");
        if (status_)
            status_ = ClientError{ClientError::Kind::server, std::move(*e), {}, {}};
        open_.reset();
        finished_.reset();
        return true;
    }
    case 'G':
    case 'H':
    case 'W':
        if (status_)
            status_ = ClientError::other(std::string(copy_refused));
        return true;
    case 'Z':
        return true;
    default:
        return fail(std::string("unexpected message '") + frame.type + "' in a query reply");
    }
}

std::unique_ptr<result::ResultSet> ScriptRun::finish()
{
    auto out = finished_ ? std::move(finished_) : std::make_unique<result::ResultSet>();
    out->messages = std::move(messages_);
    out->affected = affected_;
    return out;
}

bool Describe::feed(const wire::Frame& frame)
{
    switch (frame.type) {
    case '1':  // ParseComplete
    case 't':  // ParameterDescription
    case 'Z':
        return true;
    case 'n':  // NoData
        if (status_)
            columns_.emplace();
        return true;
    case 'T': {
        auto fields = wire::parse_row_description(frame.body);
        if (!fields) {
            protocol_error_ = "malformed row description";
            return false;
        }
        if (status_)
            columns_ = std::move(*fields);
        return true;
    }
    case 'E': {
        auto e = wire::parse_error(frame.body);
        if (!e) {
            protocol_error_ = "malformed error response";
            return false;
        }
        if (status_)
            status_ = ClientError{ClientError::Kind::server, std::move(*e), {}, {}};
        columns_.reset();
        return true;
    }
    default:
        protocol_error_ = std::string("unexpected message '") + frame.type + "' in a describe reply";
        return false;
    }
}

}  // namespace ovrin::pg
