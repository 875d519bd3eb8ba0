#pragma once

#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

// What a stretch of SQL is coloured as.
enum class SqlColour { comment, string, identifier, number, keyword };

struct SqlColourSpan {
    qsizetype start = 0;
    qsizetype length = 0;
    SqlColour colour = SqlColour::comment;

    qsizetype end() const { return start + length; }
    bool operator==(const SqlColourSpan&) const = default;
};

// The SQL editor's colouring: one regular-expression pass over the whole text and the
// keyword list that completion shares. Pure and QtCore only, so every rule is testable
// without a widget. Built once per process.
class SqlColouring {
public:
    // Texts this long or longer (in UTF-16 code units) are not coloured, so a huge script
    // never makes typing wait for a pass.
    static constexpr qsizetype limit = 400000;

    static const QRegularExpression& expression();
    // The upper-case keywords in list order (completion offers them in this order).
    static const QStringList& keywords();
    static bool isKeyword(QStringView upperWord);

    // The coloured stretches of the text in text order; empty at or above `limit`.
    static QList<SqlColourSpan> spans(const QString& text);
};
