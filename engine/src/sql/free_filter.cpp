#include "sql/free_filter.h"

#include <ovrin/sql_lexer.h>

#include <cstdint>
#include <optional>
#include <string>

namespace ovrin::sql {
namespace {

namespace lx = ovrin::sql_lexer;

// What an open token at the end of the filter is, by where the lexer stopped.
const char* unclosed(lx::Mode mode)
{
    switch (mode) {
    case lx::Mode::block_comment:
        return "a /* comment is not closed";
    case lx::Mode::string:
    case lx::Mode::escape_string:
        return "a string is not closed";
    case lx::Mode::double_quoted:
    case lx::Mode::backtick:
    case lx::Mode::bracket:
        return "a quoted name is not closed";
    case lx::Mode::dollar:
        return "a dollar-quoted string is not closed";
    case lx::Mode::normal:
        break;
    }
    return "a token is not closed";
}

// One pass over the filter with one reading of backslashes in plain strings.
std::optional<std::string> scan(std::string_view text, bool postgres, bool backslash_strings)
{
    lx::Lexer<char> lexer(text.data(), text.size(), postgres ? lx::Dialect::postgres : lx::Dialect::sqlite, {},
                          backslash_strings);
    lx::Token token{};
    int64_t depth = 0;
    while (lexer.next(token)) {
        if (!token.closed)
            return unclosed(lexer.state().mode);
        const std::string_view t = text.substr(token.start, token.end - token.start);
        switch (token.kind) {
        case lx::Kind::comment:
            // A "--" comment with no line break after it would hide the page's closing parenthesis.
            if (t.starts_with("--") && token.end == text.size())
                return "it ends inside a -- comment, which would hide the page's closing parenthesis";
            break;
        case lx::Kind::semicolon:
            return "it holds a \";\" that would end the statement";
        case lx::Kind::parameter:
            // SQLite reads "$name(" up to a ")" or white space; without the ")" the whole is an
            // illegal token, and a ")" put after it would be swallowed.
            if (!postgres && t.find('(') != std::string_view::npos && !t.ends_with(')'))
                return "a parameter's ( is not closed";
            break;
        case lx::Kind::punct:
            if (t == "(") {
                ++depth;
            } else if (t == ")" && --depth < 0) {
                return "it closes a parenthesis it did not open";
            }
            break;
        default:
            break;
        }
    }
    if (depth != 0)
        return "it opens a parenthesis it does not close";
    return std::nullopt;
}

}  // namespace

Status check_free_filter(std::string_view filter, bool postgres)
{
    std::optional<std::string> fault = scan(filter, postgres, false);
    if (!fault && postgres)
        fault = scan(filter, postgres, true);
    if (!fault)
        return ok_status();
    return CoreError::make(code::request, "The free filter must be one expression: " + *fault);
}

}  // namespace ovrin::sql
