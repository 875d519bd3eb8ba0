#include "ui/MessageExcerpt.h"

#include <algorithm>

namespace {

// Where the beginning shown ends: after `lines` lines with their line feed, or after
// `characters` characters (at the last line feed in their second half, where there is one).
qsizetype beginningEnd(QStringView message, qsizetype characters, qsizetype lines)
{
    const qsizetype limit = std::min(message.size(), characters);
    qsizetype lastBreak = -1;
    qsizetype breaks = 0;
    for (qsizetype i = 0; i < limit; ++i) {
        if (message[i] != u'\n')
            continue;
        lastBreak = i;
        if (++breaks == lines)
            return i + 1;
    }
    if (limit == message.size())
        return limit;
    if (lastBreak >= limit / 2)
        return lastBreak + 1;
    // No half of a surrogate pair or of a CR LF pair is left on its own.
    qsizetype end = limit;
    if (end > 0 && (message[end - 1].isHighSurrogate() || (message[end - 1] == u'\r' && message[end] == u'\n')))
        --end;
    return end;
}

// Where the end shown starts, at or after `from`: at the line feed before the last `lines`
// lines (a line feed that ends the message ends its last line), or `characters` characters
// before the end (at the first line feed in their first half, where there is one).
qsizetype endingStart(QStringView message, qsizetype from, qsizetype characters, qsizetype lines)
{
    const qsizetype limit = std::max(from, message.size() - characters);
    qsizetype firstBreak = -1;
    qsizetype breaks = 0;
    for (qsizetype i = message.size() - (message.endsWith(u'\n') ? 1 : 0); i-- > limit;) {
        if (message[i] != u'\n')
            continue;
        firstBreak = i;
        if (++breaks == lines)
            return i;
    }
    if (limit == from)
        return from;
    if (firstBreak >= 0 && firstBreak <= message.size() - characters / 2)
        return firstBreak;
    qsizetype start = limit;
    if (message[start].isLowSurrogate())
        ++start;
    return start;
}

}  // namespace

ShownText messageExcerpt(const QString& message, qsizetype characters, qsizetype lines)
{
    ShownText shown;
    const QStringView text(message);
    // Three quarters of what is shown from the beginning, where a message says what went wrong.
    const qsizetype endCharacters = std::max<qsizetype>(1, characters / 4);
    const qsizetype endLines = std::max<qsizetype>(1, lines / 4);
    const qsizetype cut = beginningEnd(text, characters - endCharacters, lines - endLines);
    const qsizetype resumed = cut == text.size() ? cut : endingStart(text, cut, endCharacters, endLines);
    if (resumed <= cut || (text.size() <= characters && text.count(u'\n') < lines)) {
        shown.appendMessage(text, 0);
        return shown;
    }
    shown.appendMessage(text.first(cut), 0);
    shown.appendHidden(u"\u2026", cut, resumed - cut);
    shown.appendMessage(text.sliced(resumed), resumed);
    return shown;
}
