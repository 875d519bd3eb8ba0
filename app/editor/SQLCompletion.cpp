/*
 * Decides which word the cursor completes and whether a pause opens the list. Names, then
 * keywords, are matched case-insensitively against the prefix to give candidates.
 */
#include "editor/SQLCompletion.h"

#include "editor/SQLColouring.h"

#include <QSet>

namespace {

bool isWordUnit(QChar c)
{
    // Surrogates count as non-word, so a character outside the BMP ends the walk.
    if (c.isSurrogate())
        return false;
    return c == QLatin1Char('_') || c.isLetterOrNumber() || c.isMark();
}

}  // namespace

qsizetype SQLCompletion::partialWordStart(const QString& text, qsizetype cursor)
{
    qsizetype start = std::clamp<qsizetype>(cursor, 0, text.size());
    while (start > 0 && isWordUnit(text.at(start - 1)))
        --start;
    return start;
}

bool SQLCompletion::opensAfterPause(const QString& text, qsizetype cursor)
{
    if (cursor <= 0 || cursor > text.size())
        return false;
    const qsizetype start = partialWordStart(text, cursor);
    // Needs two word characters led by a letter or "_": `ab` opens, `a` and `1a` do not.
    if (cursor - start < 2)
        return false;
    const QChar first = text.at(start);
    return first == QLatin1Char('_') || first.isLetter();
}

QStringList SQLCompletion::candidates(const QString& prefix, const QStringList& names)
{
    QStringList out;
    if (prefix.isEmpty())
        return out;
    const QString lower = prefix.toLower();
    QSet<QString> seen;
    const auto add = [&](const QString& word) {
        if (out.size() < maxCandidates && !seen.contains(word)) {
            seen.insert(word);
            out.append(word);
        }
    };
    for (const QString& name : names) {
        if (out.size() >= maxCandidates)
            return out;
        if (name != prefix && name.toLower().startsWith(lower))
            add(name);
    }
    // `SEL` gives `SELECT`, while `Sel` gives `select`. A prefix without letters counts as upper
    // case.
    const bool upper = prefix == prefix.toUpper();
    for (const QString& keyword : SQLColouring::keywords()) {
        if (out.size() >= maxCandidates)
            break;
        const QString keywordLower = keyword.toLower();
        if (keywordLower != lower && keywordLower.startsWith(lower))
            add(upper ? keyword : keywordLower);
    }
    return out;
}
