// The SQL token rules of each server, for anything that must see a script as the server
// will: the statement splitter, the read-only question and the editor's colouring. Header
// only and free of dependencies, so the engine and the front end compile the same rules.
//
// It reads code units: bytes of UTF-8 or UTF-16 units. Every rule that matters is about
// ASCII; any unit at or above 0x80 is an identifier character on both servers (so U+00A0,
// U+2003 or U+3000 are never white space: the servers read them as parts of names).
//
// PostgreSQL (scan.l): white space is space, TAB, LF, CR, FF, VT; "--" runs to LF or CR;
// "/* */" nest; '...' doubles its quote and, with standard_conforming_strings on (the
// default), takes backslashes as they are; E'...' takes backslash escapes; "..." doubles its
// quote; $tag$...$tag$ with a tag of [A-Za-z_ or >= 0x80][A-Za-z0-9_ or >= 0x80]*; "$" inside
// a name is part of it, $1 is a parameter.
// SQLite (tokenize.c): white space is space, TAB, LF, FF, CR; "--" runs to LF only; "/* */"
// do not nest and may run to the end; '...', "...", `...` double their quote; [...] runs to
// the first "]"; $ @ : # name a parameter ($a::b(c) included), ?NNN too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ovrin::sql_lexer {

enum class Dialect : std::uint8_t { postgres,
                                    sqlite };

enum class Kind : std::uint8_t {
    space,
    comment,
    word,         // a name or keyword
    quoted_name,  // "...", `...`, [...]
    string,       // '...', E'...', $tag$...$tag$
    number,
    parameter,  // $1, ?1, :name, @name, $name, #name
    semicolon,
    punct,  // any other single unit
};

// Where a text that ends inside a token stands; `normal` when it ends between tokens.
enum class Mode : std::uint8_t {
    normal,
    block_comment,  // depth in `depth`
    string,         // '...'; backslashes escape when the lexer was asked to
    escape_string,  // E'...'
    double_quoted,
    backtick,
    bracket,
    dollar,  // the closing $tag$ in `tag`
};

template <typename Char>
struct State {
    Mode mode = Mode::normal;
    std::uint32_t depth = 0;
    std::basic_string<Char> tag;  // the whole delimiter, "$" tag "$"

    bool operator==(const State&) const = default;
};

struct Token {
    Kind kind;
    std::size_t start;
    std::size_t end;
    bool closed;  // false: the text ended inside it (see Lexer::state)
};

template <typename Char>
class Lexer {
public:
    // `backslash_quotes`: PostgreSQL with standard_conforming_strings off.
    Lexer(const Char* text, std::size_t size, Dialect dialect, State<Char> start = {}, bool backslash_quotes = false)
        : s_(text), n_(size), postgres_(dialect == Dialect::postgres), backslash_quotes_(backslash_quotes),
          state_(std::move(start)) {}

    // The next token, or false at the end of the text.
    bool next(Token& token)
    {
        if (i_ >= n_)
            return false;
        const std::size_t start = i_;
        if (state_.mode != Mode::normal) {
            const Kind kind = resume();
            token = {kind, start, i_, state_.mode == Mode::normal};
            return true;
        }
        const Kind kind = lex();
        token = {kind, start, i_, state_.mode == Mode::normal};
        return true;
    }

    // The state after the last token: not `normal` when the text ended inside one.
    const State<Char>& state() const { return state_; }

    static bool is_space(unsigned u, bool postgres)
    {
        return u == ' ' || u == '\t' || u == '\n' || u == '\r' || u == '\f' || (postgres && u == '\v');
    }
    static bool is_word_start(unsigned u)
    {
        return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '_' || u >= 0x80;
    }
    static bool is_word_char(unsigned u) { return is_word_start(u) || (u >= '0' && u <= '9') || u == '$'; }
    static bool is_digit(unsigned u) { return u >= '0' && u <= '9'; }

private:
    unsigned at(std::size_t i) const
    {
        if (i >= n_)
            return 0;
        if constexpr (sizeof(Char) == 1)
            return static_cast<unsigned char>(s_[i]);
        else
            return static_cast<unsigned>(s_[i]);
    }
    bool has(std::size_t i) const { return i < n_; }

    Kind lex()
    {
        const unsigned c = at(i_);
        if (is_space(c, postgres_)) {
            while (has(i_) && is_space(at(i_), postgres_))
                ++i_;
            return Kind::space;
        }
        if (c == '-' && at(i_ + 1) == '-') {
            while (has(i_) && at(i_) != '\n' && !(postgres_ && at(i_) == '\r'))
                ++i_;
            return Kind::comment;
        }
        if (c == '/' && at(i_ + 1) == '*') {
            i_ += 2;
            state_.mode = Mode::block_comment;
            state_.depth = 1;
            return resume();
        }
        if (c == ';') {
            ++i_;
            return Kind::semicolon;
        }
        if (c == '\'') {
            ++i_;
            state_.mode = Mode::string;
            return resume();
        }
        if (c == '"') {
            ++i_;
            state_.mode = Mode::double_quoted;
            return resume();
        }
        if (!postgres_ && c == '`') {
            ++i_;
            state_.mode = Mode::backtick;
            return resume();
        }
        if (!postgres_ && c == '[') {
            ++i_;
            state_.mode = Mode::bracket;
            return resume();
        }
        if (postgres_ && (c == 'E' || c == 'e') && at(i_ + 1) == '\'') {
            i_ += 2;
            state_.mode = Mode::escape_string;
            return resume();
        }
        if (is_word_start(c)) {
            while (has(i_) && is_word_char(at(i_)))
                ++i_;
            return Kind::word;
        }
        if (is_digit(c) || (c == '.' && is_digit(at(i_ + 1))))
            return number();
        if (c == '$')
            return postgres_ ? dollar() : sqlite_parameter();
        if (!postgres_ && (c == '@' || c == ':' || c == '#'))
            return sqlite_parameter();
        if (!postgres_ && c == '?') {
            ++i_;
            while (has(i_) && is_digit(at(i_)))
                ++i_;
            return Kind::parameter;
        }
        ++i_;
        return Kind::punct;
    }

    Kind number()
    {
        while (has(i_) && is_digit(at(i_)))
            ++i_;
        if (at(i_) == '.') {
            ++i_;
            while (has(i_) && is_digit(at(i_)))
                ++i_;
        }
        const unsigned e = at(i_);
        if (e == 'e' || e == 'E') {
            std::size_t j = i_ + 1;
            if (at(j) == '+' || at(j) == '-')
                ++j;
            if (is_digit(at(j))) {
                i_ = j;
                while (has(i_) && is_digit(at(i_)))
                    ++i_;
            }
        }
        return Kind::number;
    }

    // At a "$": $1, $tag$ opening a dollar quote, or a lone "$".
    Kind dollar()
    {
        std::size_t j = i_ + 1;
        if (is_digit(at(j))) {
            while (has(j) && is_digit(at(j)))
                ++j;
            i_ = j;
            return Kind::parameter;
        }
        if (is_word_start(at(j))) {
            while (has(j) && is_word_char(at(j)) && at(j) != '$')
                ++j;
        }
        if (at(j) != '$') {
            ++i_;
            return Kind::punct;
        }
        state_.mode = Mode::dollar;
        state_.tag.assign(s_ + i_, s_ + j + 1);
        i_ = j + 1;
        return resume();
    }

    // SQLite's $name, @name, :name, #name, with "::" inside and a trailing "(...)" for "$" too.
    Kind sqlite_parameter()
    {
        ++i_;
        std::size_t named = 0;
        while (has(i_)) {
            const unsigned c = at(i_);
            if (is_word_char(c)) {
                ++named;
                ++i_;
            } else if (c == '(' && named > 0) {
                do {
                    ++i_;
                } while (has(i_) && !is_space(at(i_), false) && at(i_) != '\v' && at(i_) != ')');
                if (at(i_) == ')')
                    ++i_;
                break;
            } else if (c == ':' && at(i_ + 1) == ':') {
                i_ += 2;
            } else {
                break;
            }
        }
        return Kind::parameter;
    }

    // Goes on inside an open token up to its end or the end of the text.
    Kind resume()
    {
        switch (state_.mode) {
        case Mode::block_comment:
            while (has(i_)) {
                if (at(i_) == '*' && at(i_ + 1) == '/') {
                    i_ += 2;
                    if (--state_.depth == 0) {
                        state_.mode = Mode::normal;
                        break;
                    }
                } else if (postgres_ && at(i_) == '/' && at(i_ + 1) == '*') {
                    i_ += 2;
                    ++state_.depth;
                } else {
                    ++i_;
                }
            }
            return Kind::comment;
        case Mode::string:
            quoted('\'', postgres_ && backslash_quotes_);
            return Kind::string;
        case Mode::escape_string:
            quoted('\'', true);
            return Kind::string;
        case Mode::double_quoted:
            quoted('"', false);
            return Kind::quoted_name;
        case Mode::backtick:
            quoted('`', false);
            return Kind::quoted_name;
        case Mode::bracket:
            while (has(i_) && at(i_) != ']')
                ++i_;
            if (has(i_)) {
                ++i_;
                state_.mode = Mode::normal;
            }
            return Kind::quoted_name;
        case Mode::dollar: {
            const std::size_t t = state_.tag.size();
            while (has(i_)) {
                if (at(i_) == '$' && i_ + t <= n_ && std::char_traits<Char>::compare(s_ + i_, state_.tag.data(), t) == 0) {
                    i_ += t;
                    state_.mode = Mode::normal;
                    state_.tag.clear();
                    break;
                }
                ++i_;
            }
            return Kind::string;
        }
        case Mode::normal:
            break;
        }
        return Kind::punct;
    }

    // Body of a quoted token closed by `quote`, where a doubled quote stands for itself.
    void quoted(unsigned quote, bool backslash_escapes)
    {
        while (has(i_)) {
            const unsigned c = at(i_);
            if (backslash_escapes && c == '\\') {
                i_ = has(i_ + 1) ? i_ + 2 : i_ + 1;
            } else if (c != quote) {
                ++i_;
            } else if (at(i_ + 1) == quote && has(i_ + 1)) {
                i_ += 2;
            } else {
                ++i_;
                state_.mode = Mode::normal;
                return;
            }
        }
    }

    const Char* s_;
    std::size_t n_;
    bool postgres_;
    bool backslash_quotes_;
    State<Char> state_;
    std::size_t i_ = 0;
};

}  // namespace ovrin::sql_lexer
