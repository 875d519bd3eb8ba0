/*
 * Finds every non-overlapping occurrence of a needle and returns the document's exact text to
 * search. It picks the next or previous match by binary search over the sorted match positions,
 * wrapping round at either end.
 */
#include "editor/TextSearch.h"

#include "editor/SQLEditorText.h"

#include <QTextDocument>

#include <algorithm>

QList<qsizetype> TextSearch::findAll(QStringView text, QStringView needle, Qt::CaseSensitivity cs)
{
    QList<qsizetype> out;
    if (needle.isEmpty())
        return out;
    // Each search resumes past the end of the last match, so "aa" in "aaaa" gives 0 and 2, not 0,
    // 1 and 2.
    for (qsizetype at = text.indexOf(needle, 0, cs); at >= 0; at = text.indexOf(needle, at + needle.size(), cs))
        out.append(at);
    return out;
}

// The editor's exact text: positions match the document's, and characters Qt keeps as
// stand-ins are searched as what they stand for.
QString TextSearch::documentText(const QTextDocument& document)
{
    return SQLEditorText::exactText(&document);
}

qsizetype TextSearch::firstFrom(const QList<qsizetype>& matches, qsizetype position)
{
    if (matches.isEmpty())
        return -1;
    const auto it = std::lower_bound(matches.begin(), matches.end(), position);
    return it == matches.end() ? 0 : it - matches.begin();
}

qsizetype TextSearch::lastBefore(const QList<qsizetype>& matches, qsizetype position)
{
    if (matches.isEmpty())
        return -1;
    const auto it = std::lower_bound(matches.begin(), matches.end(), position);
    return it == matches.begin() ? matches.size() - 1 : (it - matches.begin()) - 1;
}
