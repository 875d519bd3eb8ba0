/*
 * Splits a script into statement byte ranges by walking the shared SQL lexer's tokens once, so
 * quotes and comments are read as the server reads them. Splitter keeps state between semicolons:
 * whether the statement has content yet, whether it is inside a trigger or BEGIN ATOMIC body, and
 * how deeply blocks nest there. Each word token passes through track, which updates that state.
 * Each semicolon outside a body closes a range and resets the state.
 */
#include "sql/split_statements.h"

#include <ovrin/sql_lexer.h>

#include <cstdint>

namespace ovrin::sql {
namespace {

// The only words block tracking cares about.
enum class Keyword { other,
                     create,
                     trigger,
                     begin,
                     atomic,
                     case_,
                     end };

// `upper` must already be upper case; only ASCII a–z in `word` is folded, so a non-ASCII letter
// never matches.
bool equals_upper(std::string_view word, std::string_view upper)
{
    if (word.size() != upper.size())
        return false;
    for (size_t i = 0; i < word.size(); ++i) {
        char c = word[i];
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        if (c != upper[i])
            return false;
    }
    return true;
}

// Switching on length first means each word is compared with at most two keywords.
Keyword keyword_of(std::string_view word)
{
    switch (word.size()) {
    case 3: return equals_upper(word, "END") ? Keyword::end : Keyword::other;
    case 4: return equals_upper(word, "CASE") ? Keyword::case_ : Keyword::other;
    case 5: return equals_upper(word, "BEGIN") ? Keyword::begin : Keyword::other;
    case 6:
        if (equals_upper(word, "CREATE"))
            return Keyword::create;
        return equals_upper(word, "ATOMIC") ? Keyword::atomic : Keyword::other;
    case 7: return equals_upper(word, "TRIGGER") ? Keyword::trigger : Keyword::other;
    default: return Keyword::other;
    }
}

bool is_space(unsigned char c, bool postgres) { return sql_lexer::Lexer<char>::is_space(c, postgres); }

// Statements by the server's own token rules (ovrin/sql_lexer.h); ";" ends a statement except
// inside a trigger or BEGIN ATOMIC body, where it separates the body's statements.
class Splitter {
public:
    Splitter(std::string_view text, bool postgres) : text_(text), postgres_(postgres) {}

    std::vector<Range> run()
    {
        sql_lexer::Lexer<char> lexer(text_.data(), text_.size(),
                                     postgres_ ? sql_lexer::Dialect::postgres : sql_lexer::Dialect::sqlite);
        sql_lexer::Token token{};
        while (lexer.next(token)) {
            switch (token.kind) {
            case sql_lexer::Kind::space:
            case sql_lexer::Kind::comment:
                break;
            case sql_lexer::Kind::semicolon:
                // A semicolon inside an open body separates the body's statements, so the
                // statement goes on.
                if (block_ && depth_ > 0)
                    break;
                if (content_)
                    append(start_, token.start);
                // The next statement's text starts right after the semicolon; append trims the
                // white space before it.
                start_ = token.end;
                content_ = block_ = false;
                depth_ = 0;
                first_words_ = 0;
                first_is_create_ = previous_is_begin_ = false;
                break;
            case sql_lexer::Kind::word:
                content_ = true;
                track(keyword_of(text_.substr(token.start, token.end - token.start)));
                break;
            default:
                content_ = true;
                break;
            }
        }
        // Text after the last semicolon, or a body never closed, still becomes the final range.
        if (content_)
            append(start_, text_.size());
        return std::move(ranges_);
    }

private:
    void track(Keyword word)
    {
        bool remembered = false;
        // TRIGGER opens a SQLite body only among the first six words of a statement whose first
        // word is CREATE. A TRIGGER word later on changes nothing.
        if (first_words_ < 6) {
            if (first_words_ == 0)
                first_is_create_ = word == Keyword::create;
            ++first_words_;
            remembered = true;
        }
        // On PostgreSQL only BEGIN directly followed by ATOMIC opens a body. For "BEGIN ATOMIC
        // SELECT 1; END;" ATOMIC sets depth to 1, the inner ";" is skipped, END brings depth to 0,
        // and the last ";" ends the statement.
        if (postgres_ && word == Keyword::atomic && previous_is_begin_) {
            block_ = true;
            ++depth_;
        } else {
            if (!postgres_ && word == Keyword::trigger && remembered && first_is_create_)
                block_ = true;
            if (block_) {
                // On SQLite, "CREATE TRIGGER … BEGIN SELECT CASE WHEN 1 THEN 2 END; END;" goes to
                // depth 1 at BEGIN and 2 at CASE. It drops to 1 at the first END and 0 at the
                // second, so only the last ";" splits.
                if (word == Keyword::case_ || (word == Keyword::begin && !postgres_))
                    ++depth_;
                if (word == Keyword::end)
                    --depth_;
            }
        }
        previous_is_begin_ = word == Keyword::begin;
    }

    // A statement's range leaves out the white space the server skips around it, and nothing
    // else: any other character (U+00A0 or U+3000 too) is part of what the server reads.
    void append(size_t begin, size_t end)
    {
        while (begin < end && is_space(static_cast<unsigned char>(text_[begin]), postgres_))
            ++begin;
        while (end > begin && is_space(static_cast<unsigned char>(text_[end - 1]), postgres_))
            --end;
        if (begin < end)
            ranges_.emplace_back(begin, end);
    }

    const std::string_view text_;
    const bool postgres_;
    size_t start_ = 0;
    bool content_ = false;
    bool block_ = false;
    // A stray END in a body can drive depth below zero; then depth > 0 fails and the next ";" ends
    // the statement.
    int64_t depth_ = 0;  // wider than any text could push it
    int first_words_ = 0;
    bool first_is_create_ = false;
    bool previous_is_begin_ = false;
    std::vector<Range> ranges_;
};

}  // namespace

std::vector<Range> split_statements(std::string_view script, bool postgres)
{
    return Splitter(script, postgres).run();
}

}  // namespace ovrin::sql
