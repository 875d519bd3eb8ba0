#include "base/VisibleName.h"

#include "base/Utf8Text.h"

#include <QTextBoundaryFinder>

#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <optional>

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
                   byteCode,  // a byte that is not UTF-8, as a cell shows it: "<0xE9>"
                   nullMark,
                   lineFeedPair };  // a CR LF pair shown as one line feed

using Rule = Shown (*)(QStringView text, qsizetype i);

// How far the context of a joiner or a selector is looked for: a letter carries a few marks,
// an emoji a selector and a skin tone; a longer run joins nothing a reader could tell.
constexpr qsizetype contextReach = 32;

// The character before the one at `i` (a surrogate pair as one), skipping those `skip` says to;
// absent at the start or past the reach.
template <class Skip>
std::optional<char32_t> before(QStringView text, qsizetype i, Skip skip)
{
    for (qsizetype at = i, reach = 0; at > 0 && reach < contextReach; ++reach) {
        --at;
        if (at > 0 && text[at].isLowSurrogate() && text[at - 1].isHighSurrogate())
            --at;
        const char32_t c = codePointAt(text, at);
        if (!skip(c))
            return c;
    }
    return std::nullopt;
}

// The character after the one at `i`, the same way.
template <class Skip>
std::optional<char32_t> after(QStringView text, qsizetype i, Skip skip)
{
    qsizetype at = i + (QChar::requiresSurrogates(codePointAt(text, i)) ? 2 : 1);
    for (qsizetype reach = 0; at < text.size() && reach < contextReach; ++reach) {
        const char32_t c = codePointAt(text, at);
        if (!skip(c))
            return c;
        at += QChar::requiresSurrogates(c) ? 2 : 1;
    }
    return std::nullopt;
}

bool skipNothing(char32_t)
{
    return false;
}

int joiningType(char32_t c)
{
    return u_getIntPropertyValue(UChar32(c), UCHAR_JOINING_TYPE);
}

bool isJoiner(char32_t c)
{
    return c == 0x200C || c == 0x200D;
}

bool isTransparent(char32_t c)
{
    return joiningType(c) == U_JT_TRANSPARENT;
}

// What follows an emoji inside its sequence: a presentation selector, a skin tone.
bool isEmojiTail(char32_t c)
{
    return c == 0xFE0E || c == 0xFE0F || u_hasBinaryProperty(UChar32(c), UCHAR_EMOJI_MODIFIER);
}

bool isPictograph(const std::optional<char32_t>& c)
{
    return c && u_hasBinaryProperty(UChar32(*c), UCHAR_EXTENDED_PICTOGRAPHIC);
}

bool isVirama(const std::optional<char32_t>& c)
{
    return c && u_getCombiningClass(UChar32(*c)) == 9;
}

// A ZWJ or ZWNJ that changes how its neighbours are drawn: beside a virama (a conjunct, a half
// form, an explicit virama in the scripts of India and its neighbours), between letters that
// join (Arabic, Syriac, N'Ko, Mongolian…: a ZWNJ parts two letters that would join, a ZWJ
// joins one that would not), and a ZWJ between two pictographs of an emoji sequence. Anywhere
// else it draws as nothing, and "pro<ZWJ>d" would read as "prod".
bool joinerShows(QStringView text, qsizetype i, char16_t joiner)
{
    const std::optional<char32_t> previous = before(text, i, skipNothing);
    // A joiner after a joiner adds nothing to what the first one does.
    if (previous && isJoiner(*previous))
        return false;
    const std::optional<char32_t> next = after(text, i, skipNothing);
    if (isVirama(previous) || isVirama(next))
        return true;
    const std::optional<char32_t> left = before(text, i, isTransparent);
    const std::optional<char32_t> right = after(text, i, [](char32_t c) { return isTransparent(c) || isJoiner(c); });
    const int leftType = left ? joiningType(*left) : U_JT_NON_JOINING;
    const int rightType = right ? joiningType(*right) : U_JT_NON_JOINING;
    const bool leftJoins = leftType == U_JT_DUAL_JOINING || leftType == U_JT_LEFT_JOINING || leftType == U_JT_JOIN_CAUSING;
    const bool rightJoins = rightType == U_JT_DUAL_JOINING || rightType == U_JT_RIGHT_JOINING || rightType == U_JT_JOIN_CAUSING;
    if (joiner == 0x200C)
        return leftJoins && rightJoins;
    if (leftJoins != rightJoins)
        return true;
    return isPictograph(before(text, i, isEmojiTail)) && isPictograph(next);
}

// The tags after a black flag that make it the flag of England, Scotland or Wales: the only
// tag sequences drawn as something else than the flag alone.
bool inFlagTags(QStringView text, qsizetype i)
{
    static const char* const regions[] = {"gbeng", "gbsct", "gbwls"};
    // A tag is a surrogate pair: the sequence is the flag (two units) and six tags.
    constexpr qsizetype tags = 6;
    for (qsizetype first = i - 2 * (tags - 1); first <= i; first += 2) {
        if (first < 2 || first + 2 * tags > text.size() || codePointAt(text, first - 2) != 0x1F3F4)
            continue;
        QByteArray spelled;
        for (qsizetype k = 0; k < tags; ++k) {
            const char32_t tag = codePointAt(text, first + 2 * k);
            if (tag < 0xE0020 || tag > 0xE007F)
                break;
            spelled.append(char(tag - 0xE0000));
        }
        if (spelled.size() != tags || spelled.back() != 0x7F)
            continue;
        spelled.chop(1);
        for (const char* region : regions)
            if (spelled == region)
                return true;
    }
    return false;
}

// A variation selector that changes the character before it: text or emoji presentation of
// an emoji that is drawn the other way by default, a Mongolian letter's variant form (and
// the vowel separator).
bool selectorShows(QStringView text, qsizetype i, char32_t selector)
{
    const std::optional<char32_t> base = before(text, i, skipNothing);
    if (!base)
        return false;
    const UChar32 c = UChar32(*base);
    if (selector == 0xFE0F)
        return u_hasBinaryProperty(c, UCHAR_EMOJI) && !u_hasBinaryProperty(c, UCHAR_EMOJI_PRESENTATION);
    if (selector == 0xFE0E)
        return u_hasBinaryProperty(c, UCHAR_EMOJI_PRESENTATION);
    UErrorCode status = U_ZERO_ERROR;
    return selector >= 0x180B && selector <= 0x180F && uscript_getScript(c, &status) == USCRIPT_MONGOLIAN;
}

// A format or default-ignorable character (U+200B, U+2060, U+00AD, U+FEFF, U+034F, a variation
// selector, a Hangul filler…) that draws as nothing where it stands, so that "pro<U+200B>d"
// would read as "prod"; a joiner, a tag or a selector that changes what its neighbours look
// like does not.
bool drawsAsNothing(QStringView text, qsizetype i)
{
    const char32_t c = codePointAt(text, i);
    if (QChar::category(c) != QChar::Other_Format && !u_hasBinaryProperty(UChar32(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT))
        return false;
    if (isJoiner(c))
        return !joinerShows(text, i, char16_t(c));
    if (c >= 0xE0020 && c <= 0xE007F)
        return !inFlagTags(text, i);
    if ((c >= 0xFE00 && c <= 0xFE0F) || (c >= 0x180B && c <= 0x180F))
        return !selectorShows(text, i, c);
    return true;
}

Shown nameRule(QStringView text, qsizetype i)
{
    const char16_t c = text[i].unicode();
    if (c == 0xDBFF && codedByte(codePointAt(text, i)) >= 0)
        return Shown::byteCode;
    if (isDirectionControl(c) || isLineBreak(c))
        return Shown::code;
    // Control characters draw as an empty box or as nothing, and ESC or BEL in a window's
    // title reach whatever reads the title; a tab shows as the space it is.
    if (c < 0x20)
        return c == u'\t' ? Shown::asIs : Shown::code;
    if (c < 0x7F)
        return Shown::asIs;
    if (c <= 0x9F)
        return Shown::code;
    return c >= 0xAD && drawsAsNothing(text, i) ? Shown::code : Shown::asIs;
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

// The characters [from, to) of `text` as `rule` shows them (the rule sees the whole text, so a
// joiner is judged by its neighbours); with `origins`, the index (from `at`) of the character
// behind each shown one is appended there.
void appendShown(QString& out, QStringView text, qsizetype from, qsizetype to, Rule rule, QList<qsizetype>* origins,
                 qsizetype at)
{
    for (qsizetype i = from; i < to;) {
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
        case Shown::byteCode:
            out.append(byteCodeText(static_cast<unsigned char>(codedByte(codePointAt(text, i)))));
            taken = 2;
            break;
        case Shown::nullMark: out.append(QChar(0x2400)); break;
        case Shown::lineFeedPair:
            out.append(u'\n');
            taken = 2;
            break;
        }
        if (origins) {
            for (qsizetype k = before; k < out.size(); ++k)
                origins->append(at + i - from);
        }
        i += taken;
    }
}

// The first `end` characters of `text` as `rule` shows them.
QString shownBy(const QString& text, qsizetype end, Rule rule)
{
    qsizetype first = 0;
    while (first < end && rule(text, first) == Shown::asIs)
        ++first;
    if (first == text.size())
        return text;
    QString out = text.first(first);
    out.reserve(end + 16);
    appendShown(out, text, first, end, rule, nullptr, 0);
    return out;
}

// Where a name is cut to keep at most `length` of its characters: after the last character as
// a reader sees one (a letter with its marks, an emoji sequence) that ends there, or inside the
// first one when that alone is longer, never inside a surrogate pair. Only the characters up to
// the cut are looked at: a name of megabytes costs what its first `length` do.
qsizetype cutAt(QStringView name, qsizetype length)
{
    if (name.size() <= length)
        return name.size();
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, name.first(length + 1));
    characters.setPosition(length);
    qsizetype end = characters.isAtBoundary() ? length : characters.toPreviousBoundary();
    if (end <= 0) {
        end = length;
        if (end > 0 && name[end - 1].isHighSurrogate())
            --end;
    }
    return end;
}

}  // namespace

QString visibleName(const QString& name, qsizetype length)
{
    const qsizetype end = cutAt(name, length);
    if (end == name.size())
        return shownBy(name, end, nameRule);
    return shownBy(name, end, nameRule) + QChar(0x2026);
}

QString visibleMessage(const QString& message)
{
    return shownBy(message, message.size(), messageRule);
}

QString visibleValue(const QString& value)
{
    return shownBy(value, value.size(), valueRule);
}

void ShownText::appendName(QStringView piece, qsizetype at)
{
    appendShown(text_, piece, 0, piece.size(), nameRule, &origins_, at);
    end_ = at + piece.size();
}

void ShownText::appendMessage(QStringView piece, qsizetype at)
{
    appendShown(text_, piece, 0, piece.size(), messageRule, &origins_, at);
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
