#pragma once

#include <QList>
#include <QString>
#include <QStringView>

class QTextDocument;

// Finding a text in the editor's document: every place it occurs, without overlaps, in text
// order. Positions are the document's own (a block break counts as one character).
class TextSearch {
public:
    static QList<qsizetype> findAll(QStringView text, QStringView needle, Qt::CaseSensitivity cs);

    // The document's text exactly as stored, block breaks as line feeds: unlike toPlainText()
    // it keeps no-break spaces and line separators, so a search finds what is there.
    static QString documentText(const QTextDocument& document);

    // Index of the first match at or after `position`, wrapping to the first; -1 without any.
    static qsizetype firstFrom(const QList<qsizetype>& matches, qsizetype position);
    // Index of the last match that starts before `position`, wrapping to the last; -1 without any.
    static qsizetype lastBefore(const QList<qsizetype>& matches, qsizetype position);
};
