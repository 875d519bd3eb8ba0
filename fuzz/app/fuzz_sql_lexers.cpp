// The read-only question, the statement splitter and the editor's colouring on arbitrary
// text, for each server: they read the text with the same token rules, so
// - the UTF-8 lexer (engine) and the UTF-16 lexer (front end) agree token for token;
// - colouring line by line with the carried state (the editor) equals colouring the whole text;
// - a text judged read-only splits into the same statements in the engine, each judged
//   read-only on its own, none starting with a writing keyword in code.
#include "editor/SQLColouring.h"
#include "sql/split_statements.h"
#include "tab/SQLText.h"

#include <ovrin/sql_lexer.h>

#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

namespace lx = ovrin::sql_lexer;

// Aborts with the line of the invariant that broke.
#define require(ok)                                                         \
    do {                                                                    \
        if (!(ok)) {                                                        \
            std::fprintf(stderr, "invariant at line %d broke\n", __LINE__); \
            std::abort();                                                   \
        }                                                                   \
    } while (false)

// UTF-16 offset of each UTF-8 byte offset of valid UTF-8 (size + 1 entries).
std::vector<size_t> utf16Offsets(const std::string& utf8)
{
    std::vector<size_t> out(utf8.size() + 1, 0);
    size_t units = 0;
    for (size_t i = 0; i < utf8.size(); ++i) {
        out[i] = units;
        const auto c = static_cast<unsigned char>(utf8[i]);
        if ((c & 0xC0) != 0x80)
            units += c >= 0xF0 ? 2 : 1;
    }
    out[utf8.size()] = units;
    return out;
}

void lexersAgree(const QString& text, const std::string& utf8, const std::vector<size_t>& map, lx::Dialect d)
{
    lx::Lexer<char16_t> wide(QStringView(text).utf16(), size_t(text.size()), d);
    lx::Lexer<char> narrow(utf8.data(), utf8.size(), d);
    lx::Token a{}, b{};
    for (;;) {
        const bool more = wide.next(a);
        require(more == narrow.next(b));
        if (!more)
            break;
        require(a.kind == b.kind && a.closed == b.closed && a.start == map[b.start] && a.end == map[b.end]);
    }
}

// Colour of each UTF-16 unit (-1: plain) but line feeds, which a line-by-line pass never sees.
std::vector<int> unitColours(const QString& text, const QList<SQLColourSpan>& spans)
{
    std::vector<int> out(size_t(text.size()), -1);
    for (const SQLColourSpan& s : spans)
        for (qsizetype i = s.start; i < s.end(); ++i)
            out[size_t(i)] = int(s.colour);
    for (qsizetype i = 0; i < text.size(); ++i)
        if (text[i] == u'\n')
            out[size_t(i)] = -2;
    return out;
}

void linesAgree(const QString& text, Dialect dialect)
{
    QList<SQLColourSpan> lines;
    SQLColouring::LineState state;
    qsizetype from = 0;
    for (;;) {
        const qsizetype lf = text.indexOf(u'\n', from);
        const qsizetype end = lf < 0 ? text.size() : lf;
        QList<SQLColourSpan> line;
        SQLColouring::appendSpans(QStringView(text).sliced(from, end - from), dialect, state, line);
        for (SQLColourSpan s : line) {
            s.start += from;
            lines.append(s);
        }
        if (lf < 0)
            break;
        from = lf + 1;
    }
    require(unitColours(text, lines) == unitColours(text, SQLColouring::spans(text, dialect)));
}

bool isWritingKeyword(QStringView word)
{
    static const char* const writing[] = {"INSERT", "UPDATE", "DELETE", "MERGE", "CREATE", "DROP", "ALTER",
                                          "TRUNCATE", "GRANT", "REVOKE", "COPY", "VACUUM", "REINDEX", "CLUSTER",
                                          "ATTACH", "DETACH", "REPLACE", "BEGIN", "COMMIT", "ROLLBACK"};
    for (const char* w : writing)
        if (word.compare(QLatin1String(w), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

void readOnlyAgrees(const QString& text, const std::string& utf8, const std::vector<size_t>& map, Dialect dialect)
{
    if (!isReadOnlySQL(text, dialect))
        return;
    const auto ranges = ovrin::sql::split_statements(utf8, dialect == Dialect::postgres);
    require(!ranges.empty());
    for (const auto& [begin, end] : ranges) {
        const QString statement = text.mid(qsizetype(map[begin]), qsizetype(map[end] - map[begin]));
        // (On PostgreSQL the check reads backslashes both ways, the splitter as the server does
        // by default: a cut can end inside the other reading's string.)
        require(isReadOnlySQL(statement, dialect) || (dialect == Dialect::postgres && text.contains(u'\\')));
        // Its first token in code, as the colouring draws it, is not a writing keyword.
        const QList<SQLColourSpan> spans = SQLColouring::spans(statement, dialect);
        lx::Lexer<char16_t> lexer(QStringView(statement).utf16(), size_t(statement.size()),
                                  dialect == Dialect::postgres ? lx::Dialect::postgres : lx::Dialect::sqlite);
        lx::Token t{};
        while (lexer.next(t) && (t.kind == lx::Kind::space || t.kind == lx::Kind::comment)) {
        }
        const QStringView first = QStringView(statement).sliced(qsizetype(t.start), qsizetype(t.end - t.start));
        require(!(t.kind == lx::Kind::word && isWritingKeyword(first)));
        for (const SQLColourSpan& s : spans)
            require(!(s.colour == SQLColour::keyword && s.start == qsizetype(t.start) && isWritingKeyword(first)));
    }
    // The check sees as many statements as the splitter (no trigger body is read-only).
    qsizetype statements = 0;
    bool content = false;
    lx::Lexer<char16_t> lexer(QStringView(text).utf16(), size_t(text.size()),
                              dialect == Dialect::postgres ? lx::Dialect::postgres : lx::Dialect::sqlite);
    lx::Token t{};
    while (lexer.next(t)) {
        if (t.kind == lx::Kind::semicolon) {
            statements += content;
            content = false;
        } else if (t.kind != lx::Kind::space && t.kind != lx::Kind::comment) {
            content = true;
        }
    }
    statements += content;
    require(size_t(statements) == ranges.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::string utf8 = text.toStdString();
    const std::vector<size_t> map = utf16Offsets(utf8);
    for (Dialect dialect : {Dialect::postgres, Dialect::sqlite}) {
        lexersAgree(text, utf8, map, dialect == Dialect::postgres ? lx::Dialect::postgres : lx::Dialect::sqlite);
        linesAgree(text, dialect);
        readOnlyAgrees(text, utf8, map, dialect);
    }
    return 0;
}
