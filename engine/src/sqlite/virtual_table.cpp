#include "sqlite/virtual_table.h"

#include "utf8/ascii_case.h"

#include <ovrin/sql_lexer.h>

#include <vector>

namespace ovrin::sqlite {
namespace {

namespace lx = ovrin::sql_lexer;

struct Piece {
    lx::Kind kind;
    std::string_view text;
};

// A name, quoted or not, as SQLite reads it: quotes taken off, doubled ones made single.
std::string unquoted(const Piece& piece)
{
    const std::string_view t = piece.text;
    if ((piece.kind != lx::Kind::quoted_name && piece.kind != lx::Kind::string) || t.size() < 2)
        return std::string(t);
    const char close = t.front() == '[' ? ']' : t.front();
    std::string out;
    for (size_t i = 1; i + 1 < t.size(); ++i) {
        out += t[i];
        if (t[i] == close && close != ']' && i + 2 < t.size() && t[i + 1] == close)
            ++i;
    }
    return out;
}

bool is_name(const Piece& piece)
{
    return piece.kind == lx::Kind::word || piece.kind == lx::Kind::quoted_name || piece.kind == lx::Kind::string;
}

bool is_punct(const Piece& piece, char c)
{
    return piece.kind == lx::Kind::punct && piece.text.size() == 1 && piece.text.front() == c;
}

// A full-text module's argument that names where its rows live: content=…, an empty value
// (no rows kept at all) included.
bool names_content(const std::vector<Piece>& argument)
{
    return argument.size() >= 2 && is_name(argument[0]) && utf8::equals_ignoring_ascii_case(unquoted(argument[0]), "content")
        && is_punct(argument[1], '=');
}

bool is_one_of(std::string_view module, std::initializer_list<std::string_view> names)
{
    for (std::string_view name : names)
        if (utf8::equals_ignoring_ascii_case(module, name))
            return true;
    return false;
}

}  // namespace

VirtualTable virtual_table(std::string_view definition)
{
    std::vector<Piece> pieces;
    lx::Lexer<char> lexer(definition.data(), definition.size(), lx::Dialect::sqlite);
    lx::Token token{};
    while (lexer.next(token)) {
        if (token.kind != lx::Kind::space && token.kind != lx::Kind::comment)
            pieces.push_back({token.kind, definition.substr(token.start, token.end - token.start)});
    }
    // CREATE VIRTUAL TABLE [IF NOT EXISTS] [schema.]name USING module [(argument, …)]
    size_t at = 3;
    while (at < pieces.size() && !(pieces[at].kind == lx::Kind::word && utf8::equals_ignoring_ascii_case(pieces[at].text, "using")))
        ++at;
    VirtualTable out;
    if (at + 1 >= pieces.size() || !is_name(pieces[at + 1]))
        return out;
    out.module = unquoted(pieces[at + 1]);
    std::vector<std::vector<Piece>> arguments(1);
    if (at + 2 < pieces.size() && is_punct(pieces[at + 2], '(')) {
        int depth = 0;
        for (size_t i = at + 3; i < pieces.size(); ++i) {
            if (is_punct(pieces[i], '('))
                ++depth;
            else if (is_punct(pieces[i], ')') && depth-- == 0)
                break;
            if (depth == 0 && is_punct(pieces[i], ','))
                arguments.emplace_back();
            else
                arguments.back().push_back(pieces[i]);
        }
    }
    if (is_one_of(out.module, {"fts3", "fts4", "fts5"})) {
        out.rows = VirtualRows::own;
        for (const auto& argument : arguments)
            if (names_content(argument))
                out.rows = VirtualRows::elsewhere;
    } else if (is_one_of(out.module, {"rtree", "rtree_i32", "geopoly"})) {
        out.rows = VirtualRows::own;
    }
    return out;
}

}  // namespace ovrin::sqlite
