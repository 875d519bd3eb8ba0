#include "tab/SQLText.h"

#include <ovrin/sql_lexer.h>
#include <ovrin/sql_quote.h>

#include <QLocale>

#include <algorithm>
#include <initializer_list>
#include <span>
#include <vector>

namespace {

struct Token {
    enum class Kind { word,
                      quoted,
                      punct };
    Kind kind;
    QStringView text;
};

using Tokens = std::span<const Token>;

// Keywords compare in ASCII only, as both servers fold them.
bool sameAscii(QStringView text, const char* keyword)
{
    qsizetype i = 0;
    for (; keyword[i]; ++i) {
        if (i >= text.size())
            return false;
        char16_t c = text[i].unicode();
        if (c >= 'a' && c <= 'z')
            c = char16_t(c - 'a' + 'A');
        if (c != char16_t(keyword[i]))
            return false;
    }
    return i == text.size();
}

bool isWord(const Token& token, std::initializer_list<const char*> keywords)
{
    if (token.kind != Token::Kind::word)
        return false;
    return std::any_of(keywords.begin(), keywords.end(), [&](const char* k) { return sameAscii(token.text, k); });
}

bool isPunct(const Token& token, char16_t c)
{
    return token.kind == Token::Kind::punct && token.text.front().unicode() == c;
}

bool containsWord(Tokens tokens, std::initializer_list<const char*> keywords)
{
    return std::any_of(tokens.begin(), tokens.end(), [&](const Token& t) { return isWord(t, keywords); });
}

// Splits a script into statements of tokens by the server's own token rules: white space
// and comments are skipped. Anything left open (a comment, a string, a quoted name, a dollar
// quote) gives no answer, which the caller takes as "may write". So does a PostgreSQL
// BEGIN ATOMIC body (a function's or procedure's), where ";" ends no statement: the word ATOMIC
// after the word BEGIN, whatever else stands between, as the engine's splitter reads it.
std::optional<std::vector<std::vector<Token>>> statementsOf(QStringView s, Dialect dialect, bool backslashQuotes)
{
    namespace lx = ovrin::sql_lexer;
    lx::Lexer<char16_t> lexer(s.utf16(), size_t(s.size()),
                              dialect == Dialect::postgres ? lx::Dialect::postgres : lx::Dialect::sqlite, {},
                              backslashQuotes);
    std::vector<std::vector<Token>> out(1);
    lx::Token t{};
    bool afterBegin = false;
    while (lexer.next(t)) {
        if (!t.closed)
            return std::nullopt;
        const QStringView text = s.sliced(qsizetype(t.start), qsizetype(t.end - t.start));
        if (t.kind == lx::Kind::semicolon) {
            afterBegin = false;
        } else if (t.kind == lx::Kind::word) {
            if (dialect == Dialect::postgres && afterBegin && sameAscii(text, "ATOMIC"))
                return std::nullopt;
            afterBegin = sameAscii(text, "BEGIN");
        }
        switch (t.kind) {
        case lx::Kind::space:
        case lx::Kind::comment:
            break;
        case lx::Kind::semicolon:
            out.emplace_back();
            break;
        case lx::Kind::word:
        case lx::Kind::number:
        case lx::Kind::parameter:
            out.back().push_back({Token::Kind::word, text});
            break;
        case lx::Kind::quoted_name:
        case lx::Kind::string:
            out.back().push_back({Token::Kind::quoted, text});
            break;
        case lx::Kind::punct:
            out.back().push_back({Token::Kind::punct, text});
            break;
        }
    }
    std::erase_if(out, [](const std::vector<Token>& statement) { return statement.empty(); });
    return out;
}

bool statementReadOnly(Tokens t);
bool pragmaReadOnly(Tokens t);

// Plain EXPLAIN only plans; with ANALYZE the statement runs, so it is judged itself.
bool explainReadOnly(Tokens t)
{
    bool analyze = false;
    if (!t.empty() && isPunct(t.front(), u'(')) {
        int depth = 0;
        size_t i = 0;
        for (; i < t.size(); ++i) {
            if (isPunct(t[i], u'('))
                ++depth;
            else if (isPunct(t[i], u')') && --depth == 0)
                break;
            // An option may be written as a quoted name ("analyze"), which is not looked into.
            else if (isWord(t[i], {"ANALYZE", "ANALYSE"}) || t[i].kind == Token::Kind::quoted)
                analyze = true;
        }
        if (i == t.size())
            return false;
        t = t.subspan(i + 1);
    } else {
        while (!t.empty() && isWord(t.front(), {"ANALYZE", "ANALYSE", "VERBOSE"})) {
            analyze = analyze || isWord(t.front(), {"ANALYZE", "ANALYSE"});
            t = t.subspan(1);
        }
    }
    // SQLite sets a pragma's value as it prepares the statement, also under EXPLAIN.
    if (t.size() >= 2 && isWord(t[0], {"QUERY"}) && isWord(t[1], {"PLAN"}))
        t = t.subspan(2);
    if (!t.empty() && isWord(t.front(), {"PRAGMA"}))
        return pragmaReadOnly(t.subspan(1));
    return !analyze || statementReadOnly(t);
}

// PRAGMA [schema.]name reads unless it assigns; with an argument in parentheses it reads only
// for the pragmas that take a table, index or count to look at (others set their value so).
bool pragmaReadOnly(Tokens t)
{
    if (t.size() >= 3 && isPunct(t[1], u'.'))
        t = t.subspan(2);
    // A quoted name ("optimize", [optimize]) is not looked into.
    if (t.empty() || t.front().kind != Token::Kind::word)
        return false;
    const Token& name = t.front();
    if (t.size() == 1)
        return !isWord(name, {"INCREMENTAL_VACUUM", "OPTIMIZE"});
    if (!isPunct(t[1], u'(') || !isPunct(t.back(), u')'))
        return false;
    const bool anyAssignment = std::any_of(t.begin(), t.end(), [](const Token& x) { return isPunct(x, u'='); });
    return !anyAssignment
        && isWord(name, {"TABLE_INFO", "TABLE_XINFO", "TABLE_LIST", "INDEX_INFO", "INDEX_XINFO", "INDEX_LIST", "FOREIGN_KEY_LIST", "FOREIGN_KEY_CHECK", "INTEGRITY_CHECK", "QUICK_CHECK"});
}

bool statementReadOnly(Tokens t)
{
    if (t.empty())
        return false;
    const Token& first = t.front();
    const Tokens rest = t.subspan(1);
    if (isWord(first, {"SELECT"}))
        return !containsWord(rest, {"INTO"});
    if (isWord(first, {"WITH"}))
        return !containsWord(rest, {"INSERT", "UPDATE", "DELETE", "MERGE", "INTO"});
    if (isWord(first, {"EXPLAIN"}))
        return explainReadOnly(rest);
    if (isWord(first, {"PRAGMA"}))
        return pragmaReadOnly(rest);
    return isWord(first, {"SHOW", "VALUES", "TABLE", "DESCRIBE"});
}

bool readOnlyUnder(QStringView sql, Dialect dialect, bool backslashEscapesInStrings)
{
    const auto statements = statementsOf(sql, dialect, backslashEscapesInStrings);
    if (!statements || statements->empty())
        return false;
    return std::all_of(statements->begin(), statements->end(),
                       [](const std::vector<Token>& statement) { return statementReadOnly(statement); });
}

}  // namespace

bool isReadOnlySQL(QStringView sql, Dialect dialect)
{
    if (dialect == Dialect::sqlite)
        return readOnlyUnder(sql, dialect, false);
    // A server with standard_conforming_strings off reads backslashes in '...' as escapes;
    // the text must be read-only either way.
    return readOnlyUnder(sql, dialect, false) && readOnlyUnder(sql, dialect, true);
}

QStringView trimmedSQL(QStringView sql)
{
    const auto skipped = [](QChar c) {
        const char16_t u = c.unicode();
        return u == ' ' || u == '\t' || u == '\n' || u == '\r' || u == '\f';
    };
    while (!sql.isEmpty() && skipped(sql.front()))
        sql = sql.sliced(1);
    while (!sql.isEmpty() && skipped(sql.back()))
        sql.chop(1);
    return sql;
}

QString quoteLiteral(QStringView text, bool postgres)
{
    return ovrin::sql_quote::literal<QString>(text, postgres);
}

QString quoteIdentifier(const std::optional<QString>& schema, QStringView name)
{
    return ovrin::sql_quote::identifier<QString>(schema ? QStringView(*schema) : QStringView(), name);
}

namespace {

void appendToken(ShownText& shown, ovrin::sql_lexer::Kind kind, QStringView piece, qsizetype at)
{
    if (kind == ovrin::sql_lexer::Kind::quoted_name)
        shown.appendName(piece, at);
    else
        shown.appendMessage(piece, at);
}

// Where a token's value is written: a string's or quoted name's between its quotes (the
// closing one shown after a shortened token's marker), any other token's whole. Inside, a
// doubled quote is one character of the value, and so is an escape string's backslash with
// the character after it.
struct WrittenValue {
    qsizetype open = 0;   // where the value starts
    qsizetype close = 0;  // where it ends: the closing quote, or the token's end when it has none
    char16_t quote = 0;   // what is doubled inside; 0 when nothing is
    bool escapes = false;
};

WrittenValue writtenValue(ovrin::sql_lexer::Kind kind, QStringView piece)
{
    namespace lx = ovrin::sql_lexer;
    WrittenValue v{0, piece.size(), 0, false};
    if ((kind != lx::Kind::string && kind != lx::Kind::quoted_name) || piece.size() < 2)
        return v;
    QStringView closing;
    if (piece.front() == u'$') {
        const qsizetype tagEnd = piece.indexOf(u'$', 1);
        if (tagEnd < 0)
            return v;
        closing = piece.first(tagEnd + 1);
        v.open = closing.size();
    } else {
        v.escapes = (piece.front() == u'E' || piece.front() == u'e') && piece[1] == u'\'';
        v.open = v.escapes ? 2 : 1;
        const char16_t first = piece[v.open - 1].unicode();
        v.quote = first == u'[' ? 0 : first;
        closing = first == u'[' ? QStringView(u"]") : piece.sliced(v.open - 1, 1);
    }
    if (piece.size() >= v.open + closing.size() && piece.endsWith(closing))
        v.close = piece.size() - closing.size();
    return v;
}

// How many characters the value holds, and where the first `shown` of them end in the token
// (never inside a doubled quote, an escape or a surrogate pair).
struct ValueCount {
    qsizetype characters = 0;
    qsizetype shownEnd = 0;
    qsizetype shown = 0;
};

ValueCount countValue(QStringView piece, const WrittenValue& v, qsizetype shown)
{
    ValueCount out{0, v.open, 0};
    for (qsizetype i = v.open; i < v.close;) {
        qsizetype step = 1;
        if ((v.quote && piece[i] == v.quote) || (v.escapes && piece[i] == u'\\'))
            step = 2;
        else if (piece[i].isHighSurrogate() && i + 1 < v.close && piece[i + 1].isLowSurrogate())
            step = 2;
        step = std::min(step, v.close - i);
        // A surrogate pair counts two, as a text's length does everywhere else.
        const qsizetype characters = piece[i].isHighSurrogate() && step == 2 ? 2 : 1;
        if (out.characters + characters <= shown) {
            out.shownEnd = i + step;
            out.shown = out.characters + characters;
        }
        out.characters += characters;
        i += step;
    }
    return out;
}

// Appends `sql`, the original's text from `at`, token by token, shortened as `shortening` says
// when there is one. Whether something was left out.
bool appendSQL(ShownText& shown, QStringView sql, qsizetype at, Dialect dialect, const SQLShortening* shortening)
{
    namespace lx = ovrin::sql_lexer;
    lx::Lexer<char16_t> lexer(sql.utf16(), size_t(sql.size()),
                              dialect == Dialect::postgres ? lx::Dialect::postgres : lx::Dialect::sqlite);
    const QLocale locale;
    bool shortened = false;
    qsizetype lineStart = shown.text().lastIndexOf(u'\n') + 1;
    lx::Token t{};
    while (lexer.next(t)) {
        const qsizetype from = qsizetype(t.start);
        const QStringView piece = sql.sliced(from, qsizetype(t.end - t.start));
        const qsizetype before = shown.text().size();
        if (shortening && before - lineStart >= shortening->longLine) {
            const qsizetype rest = sql.size() - from;
            shown.appendHidden(QStringLiteral("…[resten af sætningen, %1 tegn, vises ikke]").arg(locale.toString(rest)),
                               at + from, rest);
            return true;
        }
        if (!shortening || piece.size() <= shortening->longToken) {
            appendToken(shown, t.kind, piece, at + from);
        } else {
            // The figures are the value's characters, its quotes left out.
            const WrittenValue value = writtenValue(t.kind, piece);
            const ValueCount count = countValue(piece, value, shortening->tokenShown);
            const qsizetype kept = count.shownEnd;
            const qsizetype closing = piece.size() - value.close;
            appendToken(shown, t.kind, piece.first(kept), at + from);
            shown.appendHidden(QStringLiteral("…[viser de første %1 af %2 tegn]")
                                   .arg(locale.toString(count.shown), locale.toString(count.characters)),
                               at + from + kept, value.close - kept);
            if (closing)
                appendToken(shown, t.kind, piece.last(closing), at + from + value.close);
            shortened = true;
        }
        if (const qsizetype lineFeed = QStringView(shown.text()).sliced(before).lastIndexOf(u'\n'); lineFeed >= 0)
            lineStart = before + lineFeed + 1;
    }
    return shortened;
}

}  // namespace

ShownText shownSQL(QStringView sql, Dialect dialect)
{
    ShownText shown;
    appendSQL(shown, sql, 0, dialect, nullptr);
    return shown;
}

bool appendShortenedSQL(ShownText& shown, QStringView statement, qsizetype at, Dialect dialect,
                        const SQLShortening& shortening)
{
    return appendSQL(shown, statement, at, dialect, &shortening);
}
