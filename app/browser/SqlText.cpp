#include "browser/SqlText.h"

#include <algorithm>
#include <initializer_list>
#include <span>
#include <vector>

namespace {

// text views the scanned script, so the script must outlive its tokens. quoted covers strings,
// quoted names and dollar quotes, while word also covers parameters such as $1.
struct Token {
    enum class Kind { word, quoted, punct };
    Kind kind;
    QStringView text;
};

using Tokens = std::span<const Token>;

// Keywords compare in ASCII only, as both servers fold them.
bool sameAscii(QStringView text, const char* keyword)
{
    // Keywords are passed in upper case; only a–z are folded, and the lengths must match exactly,
    // so "select" matches SELECT but "selects" does not.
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
    // Punctuation tokens are one character long, so the front character is the whole token.
    return token.kind == Token::Kind::punct && token.text.front().unicode() == c;
}

bool containsWord(Tokens tokens, std::initializer_list<const char*> keywords)
{
    return std::any_of(tokens.begin(), tokens.end(), [&](const Token& t) { return isWord(t, keywords); });
}

// Splits a script into statements of tokens, skipping white space and comments the way the
// dialect's own lexer does. Anything left open (a comment, a string, a quoted name, a dollar
// quote) gives no answer, which the caller takes as "may write".
class Scanner {
public:
    Scanner(QStringView text, Dialect dialect, bool backslashEscapesInStrings)
        : s_(text), postgres_(dialect == Dialect::postgres), backslashInPlain_(backslashEscapesInStrings)
    {
    }

    std::optional<std::vector<std::vector<Token>>> statements()
    {
        // The list starts with one open statement and each ';' opens another. Empty ones are
        // erased at the end, so ";;SELECT 1;" yields one statement.
        std::vector<std::vector<Token>> out(1);
        while (i_ < s_.size()) {
            const qsizetype start = i_;
            const QChar c = s_[i_];
            if (c.isSpace()) {
                ++i_;
            } else if (c == u'-' && at(i_ + 1) == u'-') {
                // Ends at either line break: a CR LF pair or a lone CR ends it too.
                while (i_ < s_.size() && s_[i_] != u'\n' && s_[i_] != u'\r')
                    ++i_;
            } else if (c == u'/' && at(i_ + 1) == u'*') {
                if (!skipBlockComment())
                    return std::nullopt;
            } else if (c == u';') {
                ++i_;
                out.emplace_back();
            } else {
                std::optional<Token::Kind> kind = token();
                if (!kind)
                    return std::nullopt;
                // token() has already moved i_ past the token, so the slice runs from start to
                // there.
                out.back().push_back({*kind, s_.sliced(start, i_ - start)});
            }
        }
        std::erase_if(out, [](const std::vector<Token>& statement) { return statement.empty(); });
        return out;
    }

private:
    QChar at(qsizetype i) const { return i < s_.size() ? s_[i] : QChar(); }

    static bool isWordChar(QChar c)
    {
        // Any non-ASCII character other than space joins a word, so names in other scripts stay
        // one token.
        return c.isLetterOrNumber() || c == u'_' || c == u'$' || (c.unicode() >= 0x80 && !c.isSpace());
    }

    static bool isTagChar(QChar c, bool first)
    {
        const char16_t u = c.unicode();
        // Digits may not open a tag, so "$1" starts no dollar quote.
        return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '_' || (!first && u >= '0' && u <= '9')
            || (u >= 0x80 && !c.isSpace());
    }

    // The end is searched after the opening "/*"; PostgreSQL's comments nest, SQLite's do not.
    bool skipBlockComment()
    {
        i_ += 2;
        int depth = 1;
        while (i_ < s_.size()) {
            if (s_[i_] == u'*' && at(i_ + 1) == u'/') {
                i_ += 2;
                if (--depth == 0)
                    return true;
            } else if (postgres_ && s_[i_] == u'/' && at(i_ + 1) == u'*') {
                i_ += 2;
                ++depth;
            } else {
                ++i_;
            }
        }
        return false;
    }

    // A quoted run closed by `close`, where a doubled close stands for itself.
    bool skipQuoted(QChar close, bool backslashEscapes)
    {
        // In 'it''s' the doubled quote is skipped and the run continues. A backslash, where
        // escapes apply, skips the character after it. Reaching the end unclosed gives false.
        ++i_;
        while (i_ < s_.size()) {
            const QChar c = s_[i_];
            if (backslashEscapes && c == u'\\') {
                i_ += 2;
            } else if (c == close) {
                if (at(i_ + 1) != close) {
                    ++i_;
                    return true;
                }
                i_ += 2;
            } else {
                ++i_;
            }
        }
        return false;
    }

    // $tag$ ... $tag$; a "$" that starts no tag is a parameter such as $1.
    std::optional<Token::Kind> dollar()
    {
        qsizetype j = i_ + 1;
        if (isTagChar(at(j), true)) {
            while (j < s_.size() && isTagChar(s_[j], false))
                ++j;
        }
        // For "$1" the tag is empty and no '$' follows, so i_ takes the digits and gives a
        // parameter word. For "$$body$$" the tag is "$$", and its next occurrence after the
        // opening closes the quote.
        if (at(j) != u'$') {
            ++i_;
            while (i_ < s_.size() && s_[i_].isDigit())
                ++i_;
            return Token::Kind::word;
        }
        const QStringView tag = s_.sliced(i_, j + 1 - i_);
        const qsizetype end = s_.indexOf(tag, j + 1);
        // An unclosed dollar quote makes the whole script give no answer.
        if (end < 0)
            return std::nullopt;
        i_ = end + tag.size();
        return Token::Kind::quoted;
    }

    std::optional<Token::Kind> token()
    {
        const QChar c = s_[i_];
        if (c == u'\'')
            return skipQuoted(c, postgres_ && backslashInPlain_) ? std::optional(Token::Kind::quoted) : std::nullopt;
        if (c == u'"' || (!postgres_ && c == u'`'))
            return skipQuoted(c, false) ? std::optional(Token::Kind::quoted) : std::nullopt;
        // SQLite's [name] has no doubled close, so it ends at the first ']'.
        if (!postgres_ && c == u'[') {
            const qsizetype end = s_.indexOf(u']', i_ + 1);
            if (end < 0)
                return std::nullopt;
            i_ = end + 1;
            return Token::Kind::quoted;
        }
        if (postgres_ && c == u'$')
            return dollar();
        if (isWordChar(c)) {
            const qsizetype start = i_;
            while (i_ < s_.size() && isWordChar(s_[i_]))
                ++i_;
            // E'...' strings take backslash escapes whatever the server's settings.
            if (postgres_ && i_ - start == 1 && (c == u'E' || c == u'e') && at(i_) == u'\'')
                return skipQuoted(u'\'', true) ? std::optional(Token::Kind::quoted) : std::nullopt;
            return Token::Kind::word;
        }
        // Any other character is a one-character punctuation token, such as '(' or '.'.
        ++i_;
        return Token::Kind::punct;
    }

    QStringView s_;
    bool postgres_;
    bool backslashInPlain_;
    qsizetype i_ = 0;
};

bool statementReadOnly(Tokens t);

// Plain EXPLAIN only plans; with ANALYZE the statement runs, so it is judged itself.
bool explainReadOnly(Tokens t)
{
    bool analyze = false;
    // "EXPLAIN (ANALYZE, FORMAT JSON) DELETE …" sets analyze and judges DELETE, so it gives false.
    // Unbalanced parentheses also give false.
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
        if (i == t.size())
            return false;
        t = t.subspan(i + 1);
    } else {
        // Words are stripped only while they are ANALYZE, ANALYSE or VERBOSE. "EXPLAIN QUERY PLAN
        // SELECT" sets no analyze, so it reads.
        while (!t.empty() && isWord(t.front(), {"ANALYZE", "ANALYSE", "VERBOSE"})) {
            analyze = analyze || isWord(t.front(), {"ANALYZE", "ANALYSE"});
            t = t.subspan(1);
        }
    }
    return !analyze || statementReadOnly(t);
}

// PRAGMA [schema.]name reads unless it assigns; with an argument in parentheses it reads only
// for the pragmas that take a table, index or count to look at (others set their value so).
bool pragmaReadOnly(Tokens t)
{
    // "main.table_info(t)" loses "main." here.
    if (t.size() >= 3 && isPunct(t[1], u'.'))
        t = t.subspan(2);
    if (t.empty() || t.front().kind == Token::Kind::punct)
        return false;
    const Token& name = t.front();
    if (t.size() == 1)
        return !isWord(name, {"INCREMENTAL_VACUUM", "OPTIMIZE"});
    if (!isPunct(t[1], u'(') || !isPunct(t.back(), u')'))
        return false;
    const bool anyAssignment = std::any_of(t.begin(), t.end(), [](const Token& x) { return isPunct(x, u'='); });
    return !anyAssignment
        && isWord(name, {"TABLE_INFO", "TABLE_XINFO", "TABLE_LIST", "INDEX_INFO", "INDEX_XINFO", "INDEX_LIST",
                         "FOREIGN_KEY_LIST", "FOREIGN_KEY_CHECK", "INTEGRITY_CHECK", "QUICK_CHECK"});
}

bool statementReadOnly(Tokens t)
{
    if (t.empty())
        return false;
    const Token& first = t.front();
    const Tokens rest = t.subspan(1);
    // Any INTO in a SELECT counts as writing.
    if (isWord(first, {"SELECT"}))
        return !containsWord(rest, {"INTO"});
    if (isWord(first, {"WITH"}))
        return !containsWord(rest, {"INSERT", "UPDATE", "DELETE", "MERGE", "INTO"});
    if (isWord(first, {"EXPLAIN"}))
        return explainReadOnly(rest);
    if (isWord(first, {"PRAGMA"}))
        return pragmaReadOnly(rest);
    // Any other leading word is taken as writing.
    return isWord(first, {"SHOW", "VALUES", "TABLE", "DESCRIBE"});
}

bool readOnlyUnder(QStringView sql, Dialect dialect, bool backslashEscapesInStrings)
{
    const auto statements = Scanner(sql, dialect, backslashEscapesInStrings).statements();
    // A script of only comments, white space or semicolons is not read-only.
    if (!statements || statements->empty())
        return false;
    return std::all_of(statements->begin(), statements->end(),
                       [](const std::vector<Token>& statement) { return statementReadOnly(statement); });
}

QString quoted(QStringView text, QChar quote)
{
    // Each quote inside is doubled: a'b becomes 'a''b'.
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

} // namespace

bool isReadOnlySQL(QStringView sql, Dialect dialect)
{
    if (dialect == Dialect::sqlite)
        return readOnlyUnder(sql, dialect, false);
    // A server with standard_conforming_strings off reads backslashes in '...' as escapes;
    // the text must be read-only either way.
    return readOnlyUnder(sql, dialect, false) && readOnlyUnder(sql, dialect, true);
}

QString quoteLiteral(QStringView text, bool postgres)
{
    const QString literal = quoted(text, u'\'');
    // A PostgreSQL literal with backslashes becomes an E-string with each backslash doubled, so it
    // reads the same whatever standard_conforming_strings says: a\b gives E'a\\b'.
    if (!postgres || !text.contains(u'\\'))
        return literal;
    QString out = QStringLiteral("E");
    out.reserve(literal.size() + 8);
    for (QChar c : literal) {
        if (c == u'\\')
            out += c;
        out += c;
    }
    return out;
}

QString quoteIdentifier(const std::optional<QString>& schema, QStringView name)
{
    // An empty schema counts as none. Schema s and name t"x give "s"."t""x".
    if (schema && !schema->isEmpty())
        return quoted(*schema, u'"') + u'.' + quoted(name, u'"');
    return quoted(name, u'"');
}
