/*
 * Finds each place in the text of a PostgreSQL script that sets client_encoding, and reports what
 * it sets it to. encoding_settings skips any script that holds none of the needed words. Otherwise
 * it splits the script into statements and lexes each one with Tokens, which drops spaces and
 * comments. statement_setting reads a SET or RESET at the start of a statement, and each
 * set_config token found afterwards hands the tokens that follow it to call_setting. Both helpers
 * take Tokens by value, so their reading ahead leaves the caller's position unchanged.
 */
#include "sql/encoding_settings.h"

#include "sql/split_statements.h"
#include "utf8/ascii_case.h"
#include "utf8/code_points.h"

#include <ovrin/sql_lexer.h>

#include <cstdint>
#include <optional>

namespace ovrin::sql {
namespace {

namespace lx = ovrin::sql_lexer;

// closed is false for a token that the lexer ended at the end of the text, such as a string with
// no closing quote; literal and name refuse such tokens.
struct Token {
    lx::Kind kind = lx::Kind::punct;
    std::string_view text;
    bool closed = true;
};

// A statement's tokens that are neither space nor comment; a copy reads ahead.
class Tokens {
public:
    explicit Tokens(std::string_view text) : text_(text), lexer_(text.data(), text.size(), lx::Dialect::postgres) {}

    std::optional<Token> next()
    {
        lx::Token t{};
        while (lexer_.next(t)) {
            if (t.kind != lx::Kind::space && t.kind != lx::Kind::comment)
                return Token{t.kind, text_.substr(t.start, t.end - t.start), t.closed};
        }
        return std::nullopt;
    }

private:
    std::string_view text_;
    lx::Lexer<char> lexer_;
};

// Whether the text holds, in any case, one of the words a setting of client_encoding must
// hold: its name, set_config's, or NAMES. One pass, so most scripts cost little more.
bool mentions_a_setting(std::string_view text)
{
    static constexpr std::string_view words[] = {"client_encoding", "set_config", "names"};
    // Only positions whose lowered byte starts one of the words are checked further, so most bytes
    // cost one comparison; near the end, substr yields a shorter piece that simply fails to match.
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = utf8::ascii_lower(text[i]);
        if (c != 'c' && c != 's' && c != 'n')
            continue;
        for (const std::string_view word : words)
            if (word.front() == c && utf8::equals_ignoring_ascii_case(text.substr(i, word.size()), word))
                return true;
    }
    return false;
}

// Both tests are false when there is no token, so callers pass the result of next() straight in;
// is_punct accepts only one-character punctuation.
bool is_word(const std::optional<Token>& t, std::string_view word)
{
    return t && t->kind == lx::Kind::word && utf8::equals_ignoring_ascii_case(t->text, word);
}

bool is_punct(const std::optional<Token>& t, char c)
{
    return t && t->kind == lx::Kind::punct && t->text.size() == 1 && t->text[0] == c;
}

// The body of an E'' literal with its escapes read as the server reads them.
std::string unescaped(std::string_view body)
{
    std::string out;
    for (size_t i = 0; i < body.size();) {
        const char c = body[i];
        // A quote inside the body is taken as the first of a doubled pair: one quote is kept and
        // both bytes are skipped.
        if (c == '\'') {  // a doubled quote
            out += c;
            i += 2;
            continue;
        }
        if (c != '\\' || i + 1 >= body.size()) {
            out += c;
            ++i;
            continue;
        }
        const char d = body[i + 1];
        i += 2;
        switch (d) {
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'x': {
            int value = 0, digits = 0;
            // Up to two hex digits are read: \x41 gives the byte 0x41, and \x with no digit leaves
            // the letter x.
            for (; digits < 2 && i < body.size() && utf8::hex_digit(body[i]) >= 0; ++digits)
                value = value * 16 + utf8::hex_digit(body[i++]);
            out += digits ? static_cast<char>(value) : 'x';
            break;
        }
        case 'u':
        case 'U': {
            const int wanted = d == 'u' ? 4 : 8;
            uint32_t value = 0;
            int digits = 0;
            for (; digits < wanted && i + size_t(digits) < body.size() && utf8::hex_digit(body[i + size_t(digits)]) >= 0; ++digits)
                value = value * 16 + uint32_t(utf8::hex_digit(body[i + size_t(digits)]));
            if (digits == wanted) {
                utf8::append_code_point(out, value);
                i += size_t(wanted);
            } else {
                out += d;
            }
            break;
        }
        default:
            // Up to three octal digits in all are read: \101 gives 65 and \7 gives 7. Any other
            // escaped byte stands for itself, so \' gives a quote.
            if (d >= '0' && d <= '7') {
                int value = d - '0';
                for (int more = 0; more < 2 && i < body.size() && body[i] >= '0' && body[i] <= '7'; ++more)
                    value = value * 8 + (body[i++] - '0');
                out += static_cast<char>(value);
            } else {
                out += d;
            }
        }
    }
    return out;
}

// Removes the second quote of each doubled pair: it''s becomes it's.
std::string undoubled(std::string_view body, char quote)
{
    std::string out;
    for (size_t i = 0; i < body.size(); ++i) {
        out += body[i];
        if (body[i] == quote)
            ++i;
    }
    return out;
}

// The text of a closed string literal: '', E'' or $tag$.
std::optional<std::string> literal(const std::optional<Token>& t)
{
    if (!t || t->kind != lx::Kind::string || !t->closed)
        return std::nullopt;
    const std::string_view s = t->text;
    if (s.front() == '\'')
        return undoubled(s.substr(1, s.size() - 2), '\'');
    if (s.front() == '$') {
        // The tag's length is found from its second $: for $ab$x$ab$, find gives 3, tag is 4, and
        // the body is the 1 byte that follows.
        const size_t tag = s.find('$', 1) + 1;
        return std::string(s.substr(tag, s.size() - 2 * tag));
    }
    return unescaped(s.substr(2, s.size() - 3));
}

// A name: a word as written, a quoted name without its quotes.
std::optional<std::string> name(const std::optional<Token>& t)
{
    if (t && t->kind == lx::Kind::word)
        return std::string(t->text);
    if (t && t->kind == lx::Kind::quoted_name && t->closed)
        return undoubled(t->text.substr(1, t->text.size() - 2), '"');
    return std::nullopt;
}

bool names_client_encoding(const std::optional<std::string>& text)
{
    return text && utf8::equals_ignoring_ascii_case(*text, "client_encoding");
}

// The value of a SET: a literal, a name or a number, or DEFAULT.
EncodingSetting set_to(const std::optional<Token>& value)
{
    using To = EncodingSetting::To;
    // DEFAULT is tested first because name() would otherwise take the word as an encoding name.
    if (is_word(value, "DEFAULT"))
        return {To::default_, {}};
    if (std::optional<std::string> text = literal(value))
        return {To::named, std::move(*text)};
    if (std::optional<std::string> text = name(value))
        return {To::named, std::move(*text)};
    if (value && value->kind == lx::Kind::number)
        return {To::named, std::string(value->text)};
    return {To::unknown, {}};
}

// A statement that begins with SET or RESET of client_encoding.
std::optional<EncodingSetting> statement_setting(Tokens tokens)
{
    using To = EncodingSetting::To;
    const std::optional<Token> verb = tokens.next();
    const bool set = is_word(verb, "SET");
    if (!set && !is_word(verb, "RESET"))
        return std::nullopt;
    std::optional<Token> t = tokens.next();
    // SESSION and LOCAL only change the scope, so they are skipped before the setting's name.
    if (set && (is_word(t, "SESSION") || is_word(t, "LOCAL")))
        t = tokens.next();
    if (set && is_word(t, "NAMES")) {
        const std::optional<Token> value = tokens.next();
        // SET NAMES with nothing after it, or with only the semicolon, means the default.
        return !value || value->kind == lx::Kind::semicolon ? EncodingSetting{To::default_, {}} : set_to(value);
    }
    if (!names_client_encoding(name(t)))
        return std::nullopt;
    if (!set)
        return EncodingSetting{To::default_, {}};
    const std::optional<Token> how = tokens.next();
    if (is_word(how, "TO") || is_punct(how, '='))
        return set_to(tokens.next());
    return std::nullopt;  // FROM CURRENT keeps it; anything else the server refuses
}

// After a "set_config" token: ( 'client_encoding' , value followed by , or ).
std::optional<EncodingSetting> call_setting(Tokens tokens)
{
    using To = EncodingSetting::To;
    if (!is_punct(tokens.next(), '('))
        return std::nullopt;
    if (!names_client_encoding(literal(tokens.next())))
        return std::nullopt;
    if (!is_punct(tokens.next(), ','))
        return std::nullopt;
    std::optional<std::string> value = literal(tokens.next());
    const std::optional<Token> after = tokens.next();
    // A literal followed by anything else, such as 'UTF8' || x, or a value that is not a literal,
    // gives unknown, because its value is known only when it runs.
    if (value && (is_punct(after, ',') || is_punct(after, ')')))
        return EncodingSetting{To::named, std::move(*value)};
    return EncodingSetting{To::unknown, {}};
}

bool is_set_config(const Token& t)
{
    // A quoted name matches only when written exactly in lower case, since PostgreSQL compares
    // quoted names as written.
    return (t.kind == lx::Kind::word && utf8::equals_ignoring_ascii_case(t.text, "set_config"))
        || (t.kind == lx::Kind::quoted_name && t.text == "\"set_config\"");
}

}  // namespace

std::vector<EncodingSetting> encoding_settings(std::string_view script)
{
    std::vector<EncodingSetting> out;
    // A script without any of the words cannot set the encoding here, so it is neither split nor
    // lexed.
    if (!mentions_a_setting(script))
        return out;
    for (const auto& [begin, end] : split_statements(script, true)) {
        Tokens tokens(script.substr(begin, end - begin));
        // The statement's first tokens are read on a copy, so the loop below still scans the
        // statement from its beginning for set_config calls, including one at its very start.
        if (std::optional<EncodingSetting> setting = statement_setting(tokens))
            out.push_back(std::move(*setting));
        while (const std::optional<Token> t = tokens.next()) {
            if (!is_set_config(*t))
                continue;
            // call_setting reads on its own copy, and this loop goes on from the token after
            // set_config, so a call nested in the arguments is also seen.
            if (std::optional<EncodingSetting> setting = call_setting(tokens))
                out.push_back(std::move(*setting));
        }
    }
    return out;
}

}  // namespace ovrin::sql
