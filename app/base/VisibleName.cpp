#include "base/VisibleName.h"

#include <algorithm>

bool isReorderingControl(char16_t c)
{
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool isDirectionControl(char16_t c)
{
    return isReorderingControl(c) || c == 0x200E || c == 0x200F || c == 0x061C;
}

// A one-line row or title shows only what comes before a break, or nothing at all for U+2029.
bool isLineBreak(char16_t c)
{
    return c == u'\n' || c == u'\r' || c == 0x2028 || c == 0x2029;
}

// The joiners shape the letters of a word or an emoji sequence, and the tag characters make a
// flag of a region: what they touch shows that they are there.
bool isInvisibleFormat(char32_t c)
{
    return QChar::category(c) == QChar::Other_Format && c != 0x200C && c != 0x200D && !(c >= 0xE0020 && c <= 0xE007F);
}

QString characterCode(char32_t c)
{
    return QStringLiteral("<U+%1>").arg(QString::number(uint(c), 16).toUpper().rightJustified(4, QLatin1Char('0')));
}

char32_t codePointAt(QStringView text, qsizetype i)
{
    const QChar c = text[i];
    if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
        return QChar::surrogateToUcs4(c, text[i + 1]);
    return c.unicode();
}

namespace {

enum class Shown { asIs,
                   code,
                   nullMark,
                   lineFeedPair };  // a CR LF pair shown as one line feed

using Rule = Shown (*)(QStringView text, qsizetype i);

Shown nameRule(QStringView text, qsizetype i)
{
    const char16_t c = text[i].unicode();
    if (isDirectionControl(c) || isLineBreak(c))
        return Shown::code;
    return c >= 0xAD && isInvisibleFormat(codePointAt(text, i)) ? Shown::code : Shown::asIs;
}

Shown messageRule(QStringView text, qsizetype i)
{
    const char16_t c = text[i].unicode();
    if (c == u'\n')
        return Shown::asIs;
    if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
        return Shown::lineFeedPair;
    return nameRule(text, i);
}

Shown valueRule(QStringView text, qsizetype i)
{
    const char16_t c = text[i].unicode();
    if (c == 0)
        return Shown::nullMark;
    return isReorderingControl(c) ? Shown::code : Shown::asIs;
}

// `text` as `rule` shows it; with `origins`, the index (from `at`) of the character behind
// each shown one is appended there.
void appendShown(QString& out, QStringView text, Rule rule, QList<qsizetype>* origins, qsizetype at)
{
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype before = out.size();
        qsizetype taken = 1;
        switch (rule(text, i)) {
        case Shown::asIs: out.append(text[i]); break;
        case Shown::code: {
            const char32_t c = codePointAt(text, i);
            out.append(characterCode(c));
            taken = QChar::requiresSurrogates(c) ? 2 : 1;
            break;
        }
        case Shown::nullMark: out.append(QChar(0x2400)); break;
        case Shown::lineFeedPair:
            out.append(u'\n');
            taken = 2;
            break;
        }
        if (origins) {
            for (qsizetype k = before; k < out.size(); ++k)
                origins->append(at + i);
        }
        i += taken;
    }
}

QString shownBy(const QString& text, Rule rule)
{
    qsizetype first = 0;
    while (first < text.size() && rule(text, first) == Shown::asIs)
        ++first;
    if (first == text.size())
        return text;
    QString out = text.first(first);
    out.reserve(text.size() + 16);
    appendShown(out, QStringView(text).sliced(first), rule, nullptr, 0);
    return out;
}

}  // namespace

QString visibleName(const QString& name)
{
    return shownBy(name, nameRule);
}

QString visibleMessage(const QString& message)
{
    return shownBy(message, messageRule);
}

QString visibleValue(const QString& value)
{
    return shownBy(value, valueRule);
}

void ShownText::appendName(QStringView piece, qsizetype at)
{
    appendShown(text_, piece, nameRule, &origins_, at);
    end_ = at + piece.size();
}

void ShownText::appendMessage(QStringView piece, qsizetype at)
{
    appendShown(text_, piece, messageRule, &origins_, at);
    end_ = at + piece.size();
}

void ShownText::appendHidden(QStringView marker, qsizetype at, qsizetype length)
{
    text_.append(marker);
    origins_.insert(origins_.size(), marker.size(), at);
    end_ = at + length;
}

std::pair<qsizetype, qsizetype> ShownText::originalSpan(qsizetype from, qsizetype to) const
{
    const auto origin = [this](qsizetype i) { return i < origins_.size() ? origins_[i] : end_; };
    from = std::clamp<qsizetype>(from, 0, origins_.size());
    to = std::clamp<qsizetype>(to, from, origins_.size());
    // The end inside a code moves past the code.
    while (to > from && to < origins_.size() && origins_[to] == origins_[to - 1])
        ++to;
    return {origin(from), origin(to)};
}
