#include "sqlite/bound_statement.h"

#include <ovrin/sql_lexer.h>

#include <charconv>

namespace ovrin::sqlite {
namespace {

namespace lx = ovrin::sql_lexer;

// The text between a literal's quotes, each doubled quote taken as one: in place when it holds
// none.
void unquote(std::string_view literal, BoundStatement::Value& out)
{
    const std::string_view inner = literal.substr(1, literal.size() - 2);
    if (inner.find('\'') == std::string_view::npos) {
        out.bytes = inner;
        return;
    }
    out.owned.reserve(inner.size());
    for (size_t i = 0; i < inner.size(); ++i) {
        out.owned += inner[i];
        if (inner[i] == '\'')
            ++i;
    }
    // bind_literals points bytes at owned once the values no longer move.
}

// A blob literal's bytes; false when its digits are not whole bytes (SQLite then refuses the
// literal itself, so it stays in the text).
bool blob_bytes(std::string_view digits, std::string& out)
{
    if (digits.size() % 2 != 0)
        return false;
    out.reserve(digits.size() / 2);
    for (size_t i = 0; i < digits.size(); i += 2) {
        unsigned char byte = 0;
        const auto [end, error] = std::from_chars(digits.data() + i, digits.data() + i + 2, byte, 16);
        if (error != std::errc() || end != digits.data() + i + 2)
            return false;
        out += static_cast<char>(byte);
    }
    return true;
}

}  // namespace

BoundStatement bind_literals(std::string_view statement)
{
    BoundStatement out;
    out.shape.reserve(statement.size());
    lx::Lexer<char> lexer(statement.data(), statement.size(), lx::Dialect::sqlite);
    lx::Token token{};
    size_t copied = 0;  // statement[copied, token.start) is still to be copied
    size_t word_start = std::string_view::npos;
    size_t word_end = std::string_view::npos;
    while (lexer.next(token)) {
        const std::string_view text = statement.substr(token.start, token.end - token.start);
        if (token.kind == lx::Kind::string && token.closed && text.front() == '\'') {
            const bool blob = word_end == token.start && word_end - word_start == 1
                && (statement[word_start] == 'X' || statement[word_start] == 'x');
            BoundStatement::Value value{blob, {}, {}};
            if (!blob) {
                unquote(text, value);
            } else if (!blob_bytes(text.substr(1, text.size() - 2), value.owned)) {
                word_end = std::string_view::npos;
                continue;
            }
            const size_t from = blob ? word_start : token.start;
            out.shape.append(statement.substr(copied, from - copied));
            out.shape += '?';
            copied = token.end;
            out.values.push_back(std::move(value));
        }
        if (token.kind == lx::Kind::word) {
            word_start = token.start;
            word_end = token.end;
        } else {
            word_end = std::string_view::npos;
        }
    }
    out.shape.append(statement.substr(copied));
    // Owned bytes (short ones live inside the value) moved with the list as it grew.
    for (auto& value : out.values) {
        if (value.blob || !value.owned.empty())
            value.bytes = value.owned;
    }
    return out;
}

}  // namespace ovrin::sqlite
