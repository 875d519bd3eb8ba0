#include "tab/SqlText.h"

#include <ovrin/sql_lexer.h>

#include <algorithm>
#include <initializer_list>
#include <span>
#include <vector>

namespace {

// One token of a statement, reduced to the three kinds the read-only checks tell apart; its text
// is a view into the scanned string and lives only as long as that string.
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
    // Upper-cases only a to z of the text, so the keyword must be given in upper case: "select"
    // matches "SELECT", while a non-ASCII letter never matches.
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
    // A text that goes on past the keyword fails here, so "SELECTX" is not SELECT.
    return i == text.size();
}

bool isWord(const Token& token, std::initializer_list<const char*> keywords)
{
    // Only word tokens count, so a string or quoted name spelling INTO never matches a keyword.
    if (token.kind != Token::Kind::word)
        return false;
    return std::any_of(keywords.begin(), keywords.end(), [&](const char* k) { return sameAscii(token.text, k); });
}

bool isPunct(const Token& token, char16_t c)
{
    // Compares the token's first character only.
    return token.kind == Token::Kind::punct && token.text.front().unicode() == c;
}

bool containsWord(Tokens tokens, std::initializer_list<const char*> keywords)
{
    return std::any_of(tokens.begin(), tokens.end(), [&](const Token& t) { return isWord(t, keywords); });
}

// Splits a script into statements of tokens by the server's own token rules: white space
// and comments are skipped. Anything left open (a comment, a string, a quoted name, a dollar
// quote) gives no answer, which the caller takes as "may write".
std::optional<std::vector<std::vector<Token>>> statementsOf(QStringView s, Dialect dialect, bool backslashQuotes)
{
    namespace lx = ovrin::sql_lexer;
    lx::Lexer<char16_t> lexer(s.utf16(), size_t(s.size()),
                              dialect == Dialect::postgres ? lx::Dialect::postgres : lx::Dialect::sqlite, {},
                              backslashQuotes);
    // Starts with one empty statement so the tokens before the first semicolon have a list to go
    // into.
    std::vector<std::vector<Token>> out(1);
    lx::Token t{};
    while (lexer.next(t)) {
        if (!t.closed)
            return std::nullopt;
        const QStringView text = s.sliced(qsizetype(t.start), qsizetype(t.end - t.start));
        switch (t.kind) {
        case lx::Kind::space:
        case lx::Kind::comment:
            break;
        case lx::Kind::semicolon:
            // The semicolon itself is not kept; it only opens the next statement.
            out.emplace_back();
            break;
        case lx::Kind::word:
        // Numbers and parameters join the words; the checks only compare words with keywords.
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
    // Drops statements left empty by ";;", a final semicolon or a text of comments only: "SELECT
    // 1;" gives [[SELECT, 1], []] and then [[SELECT, 1]].
    std::erase_if(out, [](const std::vector<Token>& statement) { return statement.empty(); });
    return out;
}

// Declared ahead because explainReadOnly judges the statement after EXPLAIN ANALYZE with it.
bool statementReadOnly(Tokens t);

// Plain EXPLAIN only plans; with ANALYZE the statement runs, so it is judged itself.
bool explainReadOnly(Tokens t)
{
    bool analyze = false;
    // The EXPLAIN (options) form: walks to the ")" that brings the depth back to zero, noting
    // ANALYZE or ANALYSE anywhere inside.
    if (!t.empty() && isPunct(t.front(), u'(')) {
        int depth = 0;
        size_t i = 0;
        for (; i < t.size(); ++i) {
            if (isPunct(t[i], u'('))
                ++depth;
            else if (isPunct(t[i], u')') && --depth == 0)
                break;
            else if (isWord(t[i], {"ANALYZE", "ANALYSE"}))
                analyze = true;
        }
        // No closing parenthesis: judged as writing.
        if (i == t.size())
            return false;
        t = t.subspan(i + 1);
    } else {
        // The bare form: any run of ANALYZE, ANALYSE and VERBOSE before the statement.
        while (!t.empty() && isWord(t.front(), {"ANALYZE", "ANALYSE", "VERBOSE"})) {
            analyze = analyze || isWord(t.front(), {"ANALYZE", "ANALYSE"});
            t = t.subspan(1);
        }
    }
    // "EXPLAIN DELETE FROM t" is true without looking at the DELETE; "EXPLAIN ANALYZE DELETE FROM
    // t" comes down to statementReadOnly([DELETE, FROM, t]), which is false.
    return !analyze || statementReadOnly(t);
}

// PRAGMA [schema.]name reads unless it assigns; with an argument in parentheses it reads only
// for the pragmas that take a table, index or count to look at (others set their value so).
bool pragmaReadOnly(Tokens t)
{
    // Skips "schema ." only when a name follows the dot: [main, ., table_info, (, t, )] becomes
    // [table_info, (, t, )].
    if (t.size() >= 3 && isPunct(t[1], u'.'))
        t = t.subspan(2);
    if (t.empty() || t.front().kind == Token::Kind::punct)
        return false;
    const Token& name = t.front();
    if (t.size() == 1)
        return !isWord(name, {"INCREMENTAL_VACUUM", "OPTIMIZE"});
    // Any other shape, such as "name = value", is taken as writing.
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
    // SELECT ... INTO anywhere in the statement counts as writing.
    if (isWord(first, {"SELECT"}))
        return !containsWord(rest, {"INTO"});
    // A WITH statement writes if any of these words appears anywhere in it, also as an unquoted
    // column or table name.
    if (isWord(first, {"WITH"}))
        return !containsWord(rest, {"INSERT", "UPDATE", "DELETE", "MERGE", "INTO"});
    if (isWord(first, {"EXPLAIN"}))
        return explainReadOnly(rest);
    if (isWord(first, {"PRAGMA"}))
        return pragmaReadOnly(rest);
    // Any other first word, INSERT, CREATE or BEGIN among them, is taken as writing.
    return isWord(first, {"SHOW", "VALUES", "TABLE", "DESCRIBE"});
}

bool readOnlyUnder(QStringView sql, Dialect dialect, bool backslashEscapesInStrings)
{
    const auto statements = statementsOf(sql, dialect, backslashEscapesInStrings);
    // Unclosed input and text with no statement at all (empty, or only comments and semicolons)
    // both answer false.
    if (!statements || statements->empty())
        return false;
    return std::all_of(statements->begin(), statements->end(),
                       [](const std::vector<Token>& statement) { return statementReadOnly(statement); });
}

// Wraps the text in the quote character and doubles each one inside: a'b with an apostrophe gives
// 'a''b'.
QString quoted(QStringView text, QChar quote)
{
    QString out;
    out.reserve(text.size() + 2);
    out += quote;
    for (QChar c : text) {
        if (c == quote)
            out += quote;
        out += c;
    }
    out += quote;
    return out;
}

}  // namespace

bool isReadOnlySQL(QStringView sql, Dialect dialect)
{
    // SQLite has no backslash escapes in strings, so one pass suffices.
    if (dialect == Dialect::sqlite)
        return readOnlyUnder(sql, dialect, false);
    // A server with standard_conforming_strings off reads backslashes in '...' as escapes;
    // the text must be read-only either way.
    return readOnlyUnder(sql, dialect, false) && readOnlyUnder(sql, dialect, true);
}

// Returns a view into the caller's text; nothing is copied.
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
    const QString literal = quoted(text, u'\'');
    // Without a backslash the plain literal is used, also for PostgreSQL.
    if (!postgres || !text.contains(u'\\'))
        return literal;
    QString out = QStringLiteral("E");
    out.reserve(literal.size() + 8);
    // Doubles each backslash of the already quoted literal behind the E: a\b gives E'a\\b'; the
    // doubled apostrophes stay as they are.
    for (QChar c : literal) {
        if (c == u'\\')
            out += c;
        out += c;
    }
    return out;
}

QString quoteIdentifier(const std::optional<QString>& schema, QStringView name)
{
    // An empty schema is treated like an absent one, giving just "name".
    if (schema && !schema->isEmpty())
        return quoted(*schema, u'"') + u'.' + quoted(name, u'"');
    return quoted(name, u'"');
}

ShownText shownSQL(QStringView sql, Dialect dialect)
{
    namespace lx = ovrin::sql_lexer;
    lx::Lexer<char16_t> lexer(sql.utf16(), size_t(sql.size()),
                              dialect == Dialect::postgres ? lx::Dialect::postgres : lx::Dialect::sqlite);
    ShownText shown;
    lx::Token t{};
    // Unlike statementsOf, this does not stop at tokens left open, so unfinished SQL still appears
    // in full.
    while (lexer.next(t)) {
        const qsizetype at = qsizetype(t.start);
        const QStringView piece = sql.sliced(at, qsizetype(t.end - t.start));
        // Each piece goes with its offset in sql.
        if (t.kind == lx::Kind::quoted_name)
            shown.appendName(piece, at);
        else
            shown.appendMessage(piece, at);
    }
    return shown;
}
