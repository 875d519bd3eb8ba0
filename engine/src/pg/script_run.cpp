/*
 * Turns the reply of a script sent as one simple query into a result store, and the reply of a
 * one-statement describe into its column fields. ScriptRun::feed hands each frame to ReplyRules,
 * which classifies it. A description opens a new set, rows fill it up to max_rows, and each
 * completion moves it to finished_ and adds a message built from the keyword at that completion's
 * place in keywords_. An error drops both the open and the finished set. finish() comes after the
 * last frame and returns the last finished set with every message and the last affected count.
 */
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

bool is_numeric_type(std::string_view t)
{
    return t == "int2" || t == "int4" || t == "int8" || t == "float4" || t == "float8" || t == "numeric" || t == "money" || t == "oid";
}

ScriptRun::ScriptRun(std::vector<std::string> keywords, uint64_t max_rows, size_t most_completions)
    : keywords_(std::move(keywords)), max_rows_(max_rows), rules_(Flow::simple, most_completions) {}

bool ScriptRun::feed(const wire::Frame& frame)
{
    const auto kind = rules_.take(frame);
    if (!kind)
        return false;
    switch (*kind) {
    case ReplyRules::Kind::described:
        // Each description starts a fresh set; a set still open without a completion is replaced.
        open_ = std::make_unique<result::ResultSet>();
        open_->columns.reserve(rules_.fields().size());
        open_->sources.reserve(rules_.fields().size());
        for (auto& f : rules_.fields()) {
            // The field names are moved out of rules_.fields(), so they are not read there
            // afterwards.
            open_->columns.push_back({std::move(f.name), "", false});
            open_->sources.push_back({f.table_oid, f.column, f.type_oid, f.type_modifier});
        }
        return true;
    case ReplyRules::Kind::row: {
        auto& set = *open_;
        // Rows past max_rows_ are not stored and rows stays at max_rows_. For example, with
        // max_rows 1000 and 1500 rows sent, the set holds 1000, is truncated, and its message
        // reads "SELECT 1000".
        if (set.rows >= max_rows_) {
            set.truncated = true;
            // Still checked, so a broken row is never passed over in silence.
            return rules_.cells(frame.body, [](auto) {});
        }
        // The hot loop of a fetch: each cell straight into the store. A broken row fails the
        // whole call, so what it left in the set never shows.
        const uint64_t first = set.ends.size();
        const size_t text_start = set.text.size();
        uint64_t at = first;
        const bool whole = rules_.cells(frame.body, [&set, &at](std::optional<std::string_view> cell) {
            if (cell)
                set.text.append(cell->data(), cell->size());
            else
                set.mark_null(at);
            // Every cell, NULL or not, adds one end offset, so ends holds one entry per cell.
            set.ends.push_back(set.text.size());
            ++at;
        });
        if (!whole)
            return false;
        if (!set.plain_from(first, text_start)) {
            // Bytes that are not UTF-8 (a SQL_ASCII database's, or a server's that sends them
            // anyway): the row again, its cells checked one by one.
            set.drop_from(first, text_start);
            size_t column = 0;
            // The same body already split whole in the first pass, so the result of this pass is
            // not checked.
            rules_.cells(frame.body, [&set, &column](std::optional<std::string_view> cell) {
                if (cell)
                    set.push_checked(*cell, column);
                else
                    set.push_null();
                ++column;
            });
        }
        ++set.rows;
        return true;
    }
    case ReplyRules::Kind::completed: {
        const uint64_t n = rules_.count();
        // The keyword comes from the statement at the completion's place in the script; past the
        // end of keywords_ it is "", which gives the message " OK". For keywords {"BEGIN",
        // "SELECT"}, the first completion gives "BEGIN OK".
        const std::string keyword = completions_ < keywords_.size() ? keywords_[completions_] : std::string();
        ++completions_;
        // These statements report a row count in their tag. With a result set (e.g. RETURNING),
        // the message uses the keyword and the stored row count, as in "INSERT 3".
        const bool row_tag = keyword == "INSERT" || keyword == "UPDATE" || keyword == "DELETE" || keyword == "MERGE";
        // The server ends a transaction that failed with ROLLBACK whatever ended it.
        if (frame.type == 'C' && rolled_back_.empty() && (keyword == "COMMIT" || keyword == "END" || keyword == "PREPARE")
            && rules_.tag() == "ROLLBACK")
            rolled_back_ = keyword;
        if (open_) {
            messages_.push_back((row_tag ? keyword : std::string("SELECT")) + " " + std::to_string(open_->rows));
            finished_ = std::move(open_);
        } else if (row_tag || keyword == "COPY") {
            messages_.push_back(keyword + " " + std::to_string(n));
            // Only the last counted statement's number survives into finish().
            affected_ = n;
        } else {
            messages_.push_back(keyword + " OK");
        }
        return true;
    }
    case ReplyRules::Kind::failed:
        // After a failure finish() gives an empty set, but the messages of statements that
        // completed before it are kept.
        open_.reset();
        finished_.reset();
        return true;
    case ReplyRules::Kind::copy:
    case ReplyRules::Kind::other:
        return true;
    }
    return true;
}

std::unique_ptr<result::ResultSet> ScriptRun::finish()
{
    // messages_ is moved out, so a second call gets no messages.
    auto out = finished_ ? std::move(finished_) : std::make_unique<result::ResultSet>();
    out->messages = std::move(messages_);
    out->affected = affected_;
    return out;
}

// Fields are kept only while the status is ok. A NoData ('n') reply gives an empty column list,
// and an error clears any columns.
bool Describe::feed(const wire::Frame& frame)
{
    const auto kind = rules_.take(frame);
    if (!kind)
        return false;
    if (*kind == ReplyRules::Kind::described && rules_.status())
        columns_ = std::move(rules_.fields());
    else if (frame.type == 'n' && rules_.status())
        columns_.emplace();
    else if (*kind == ReplyRules::Kind::failed)
        columns_.reset();
    return true;
}

}  // namespace ovrin::pg
