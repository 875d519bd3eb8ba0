#pragma once

#include <QString>
#include <QStringList>

// The completion rules of the SQL editor, apart from any widget: which word the cursor is
// completing, whether a pause should open the list, and the candidates for a prefix.
class SQLCompletion {
public:
    static constexpr int maxCandidates = 40;
    static constexpr int pauseMs = 350;

    // Where the partial word before `cursor` begins: walk back over "_" and letters, marks
    // and digits; a surrogate ends the walk. Equal to `cursor` when there is no such word.
    static qsizetype partialWordStart(const QString& text, qsizetype cursor);
    // Whether a pause at `cursor` (with no selection) should open the list by itself.
    static bool opensAfterPause(const QString& text, qsizetype cursor);
    // The names first (in their order, without the exact prefix), then the keywords (lower
    // case, or upper case when the prefix is), without repeats; at most maxCandidates.
    static QStringList candidates(const QString& prefix, const QStringList& names);
};
