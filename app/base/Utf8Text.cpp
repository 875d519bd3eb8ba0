/*
 * Converts between the engine's bytes and displayable text. utf8Text decodes UTF-8, using Qt's
 * decoder for valid input and a hand-written decoder that emits one U+FFFD per maximal invalid
 * subpart otherwise. Cell bytes may carry byte codes: four-byte encodings of U+10FF80–U+10FFFF,
 * each standing for one byte that is not UTF-8. codedByteAt and storedBytes turn codes back into
 * their bytes, and cellText shows them as "<0xE9>". textWithByteCodes goes the other way for raw
 * stored bytes, marking each byte that lies outside a well-formed sequence. byteCodedText,
 * writtenName and readableText apply the same mapping to QStrings.
 */
#include "base/Utf8Text.h"

#include <QStringDecoder>

namespace {

constexpr char32_t replacement = 0xFFFD;

void appendCodePoint(QString& out, char32_t c)
{
    if (QChar::requiresSurrogates(c)) {
        out.append(QChar(QChar::highSurrogate(c)));
        out.append(QChar(QChar::lowSurrogate(c)));
    } else {
        out.append(QChar(static_cast<char16_t>(c)));
    }
}

QString decodeReplacing(QByteArrayView bytes)
{
    QString out;
    out.reserve(bytes.size());
    char32_t code = 0;
    int needed = 0;
    int seen = 0;
    // Range allowed for the next continuation byte. It is narrowed only for the first continuation
    // after E0, ED, F0 or F4, which refuses overlong forms, surrogates and values above U+10FFFF,
    // and is then reset to 80–BF.
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    for (qsizetype i = 0; i < bytes.size();) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (needed == 0) {
            ++i;
            if (b < 0x80) {
                out.append(QChar(b));
            } else if (b >= 0xC2 && b <= 0xDF) {
                needed = 1;
                code = b & 0x1F;
            } else if (b >= 0xE0 && b <= 0xEF) {
                lower = b == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
                upper = b == 0xED ? 0x9F : 0xBF;  // no surrogates
                needed = 2;
                code = b & 0x0F;
            } else if (b >= 0xF0 && b <= 0xF4) {
                lower = b == 0xF0 ? 0x90 : 0x80;
                upper = b == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
                needed = 3;
                code = b & 0x07;
            } else {
                appendCodePoint(out, replacement);
            }
            continue;
        }
        if (b < lower || b > upper) {
            // The sequence so far is one invalid subpart; this byte starts afresh.
            appendCodePoint(out, replacement);
            // Example: E2 28 A1 gives U+FFFD, then "(", then U+FFFD. Because i was not advanced,
            // 28 is reread as a lead byte, and A1 is then a lone continuation.
            needed = seen = 0;
            lower = 0x80;
            upper = 0xBF;
            continue;
        }
        ++i;
        lower = 0x80;
        upper = 0xBF;
        code = (code << 6) | (b & 0x3F);
        if (++seen == needed) {
            appendCodePoint(out, code);
            needed = seen = 0;
        }
    }
    // Input that ends mid-sequence, such as a cell cut after E2 82, yields a single U+FFFD for the
    // cut-off part.
    if (needed != 0)
        appendCodePoint(out, replacement);
    return out;
}

}  // namespace

QString utf8Text(QByteArrayView bytes)
{
    // Qt's own decoding is faster but replaces every byte of a bad sequence, so it serves only
    // valid text; QString::fromUtf8 drops a leading byte-order mark, which a decoder told so keeps.
    if (bytes.isValidUtf8()) {
        if (!bytes.startsWith("\xEF\xBB\xBF"))
            return QString::fromUtf8(bytes);
        QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
        return decode(bytes);
    }
    return decodeReplacing(bytes);
}

namespace {

// A byte code's UTF-8 form is F4 8F BE or BF, then one more byte.
bool byteCodeAt(QByteArrayView b, qsizetype i)
{
    return i + 3 < b.size() && static_cast<unsigned char>(b[i]) == 0xF4 && static_cast<unsigned char>(b[i + 1]) == 0x8F
        && (static_cast<unsigned char>(b[i + 2]) & 0xFE) == 0xBE;
}

}  // namespace

QString byteCodeText(unsigned char byte)
{
    // 0x09 gives "9", which is padded to "09" and shown as "<0x09>".
    return QStringLiteral("<0x") + QString::number(byte, 16).toUpper().rightJustified(2, QLatin1Char('0')) + QLatin1Char('>');
}

int codedByte(char32_t c)
{
    // Example: U+10FFE9 gives 0x10FFE9 − 0x10FF00 = 0xE9.
    return c >= 0x10FF80 && c <= 0x10FFFF ? int(c - 0x10FF00) : -1;
}

QString byteCodedText(const QString& typed)
{
    // A byte code is a surrogate pair whose high half is U+DBFF.
    if (!typed.contains(QChar(0xDBFF)))
        return typed;
    QString out;
    out.reserve(typed.size() + 16);
    for (qsizetype i = 0; i < typed.size(); ++i) {
        const QChar c = typed[i];
        // An unpaired surrogate falls through and is copied unchanged.
        if (c.isHighSurrogate() && i + 1 < typed.size() && typed[i + 1].isLowSurrogate()) {
            const char32_t code = QChar::surrogateToUcs4(c, typed[i + 1]);
            if (codedByte(code) >= 0) {
                // Each UTF-8 byte of the character is at least 0x80 and is wrapped as a byte code.
                // U+10FF80 (F4 8F BE 80) thus becomes four code points, which the engine reads
                // back into those four bytes.
                for (const char byte : QString(typed.sliced(i, 2)).toUtf8()) {
                    const char32_t coded = 0x10FF00 + static_cast<unsigned char>(byte);
                    out.append(QChar(QChar::highSurrogate(coded)));
                    out.append(QChar(QChar::lowSurrogate(coded)));
                }
                ++i;
                continue;
            }
        }
        out.append(c);
    }
    return out;
}

bool codesOnlyOfCharacters(QByteArrayView cellBytes)
{
    // Turning the codes back into bytes and checking UTF-8 tells whether every code is part of a
    // real character rather than a stray byte.
    return storedBytes(cellBytes).isValidUtf8();
}

int codedByteAt(QByteArrayView cellBytes, qsizetype i)
{
    if (!byteCodeAt(cellBytes, i))
        return -1;
    const auto third = static_cast<unsigned char>(cellBytes[i + 2]);
    const auto fourth = static_cast<unsigned char>(cellBytes[i + 3]);
    // The third byte's low bit and the fourth byte's low six bits give the byte's low seven bits,
    // and 0x80 is forced on. Example: F4 8F BF A9 gives 0x40 | 0x29 | 0x80 = 0xE9.
    return ((third & 1) << 6) | (fourth & 0x3F) | 0x80;
}

bool holdsByteCodes(QByteArrayView cellBytes)
{
    // Only positions holding F4 are tested, since that byte leads every byte code.
    for (qsizetype i = cellBytes.indexOf('\xF4'); i >= 0; i = cellBytes.indexOf('\xF4', i + 1))
        if (byteCodeAt(cellBytes, i))
            return true;
    return false;
}

QString cellText(QByteArrayView cellBytes)
{
    if (!holdsByteCodes(cellBytes))
        return utf8Text(cellBytes);
    QString out;
    qsizetype from = 0;
    for (qsizetype i = 0; i < cellBytes.size();) {
        const int byte = codedByteAt(cellBytes, i);
        if (byte < 0) {
            ++i;
            continue;
        }
        // The text between codes is decoded on its own, so a broken sequence just before a code
        // becomes U+FFFD ahead of its "<0x..>".
        out += utf8Text(cellBytes.sliced(from, i - from));
        out += byteCodeText(static_cast<unsigned char>(byte));
        i += byteCodeLength;
        from = i;
    }
    out += utf8Text(cellBytes.sliced(from));
    return out;
}

namespace {

// Length of the well-formed UTF-8 sequence at b[i], or 0.
qsizetype sequenceAt(QByteArrayView b, qsizetype i)
{
    const auto at = [&](qsizetype k) { return static_cast<unsigned char>(b[k]); };
    const unsigned char c = at(i);
    if (c < 0x80)
        return 1;
    qsizetype n = 0;
    unsigned char lower = 0x80, upper = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        lower = c == 0xE0 ? 0xA0 : 0x80;
        upper = c == 0xED ? 0x9F : 0xBF;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        lower = c == 0xF0 ? 0x90 : 0x80;
        upper = c == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The test i + n > size catches a sequence cut off at the end. The first continuation byte
    // gets the narrowed range, and the rest must be 80–BF.
    if (i + n > b.size() || at(i + 1) < lower || at(i + 1) > upper)
        return 0;
    for (qsizetype k = 2; k < n; ++k)
        if (at(i + k) < 0x80 || at(i + k) > 0xBF)
            return 0;
    return n;
}

}  // namespace

QByteArray storedBytes(QByteArrayView cellBytes)
{
    QByteArray out;
    out.reserve(cellBytes.size());
    for (qsizetype i = 0; i < cellBytes.size();) {
        // Each code shrinks from four bytes to one. Every other byte, valid or not, is copied
        // unchanged.
        if (const int byte = codedByteAt(cellBytes, i); byte >= 0) {
            out += char(byte);
            i += byteCodeLength;
        } else {
            out += cellBytes[i++];
        }
    }
    return out;
}

QString storedText(QByteArrayView cellBytes)
{
    return utf8Text(storedBytes(cellBytes));
}

QString textWithByteCodes(QByteArrayView stored)
{
    if (stored.isValidUtf8())
        return utf8Text(stored);
    QString out;
    qsizetype from = 0;
    for (qsizetype i = 0; i < stored.size();) {
        if (const qsizetype n = sequenceAt(stored, i)) {
            i += n;
            continue;
        }
        // Example: stored bytes 74 E6 give "t" and then "<0xE6>", because E6 needs two more bytes
        // than remain.
        out += utf8Text(stored.sliced(from, i - from));
        out += byteCodeText(static_cast<unsigned char>(stored[i]));
        from = ++i;
    }
    out += utf8Text(stored.sliced(from));
    return out;
}

std::optional<QString> writtenName(const QString& name)
{
    // toUtf8 writes each byte code as its four bytes, which storedBytes turns back into the single
    // byte. If the result is not UTF-8, no QString can carry it unchanged.
    const QByteArray bytes = storedBytes(name.toUtf8());
    if (!bytes.isValidUtf8())
        return std::nullopt;
    return QString::fromUtf8(bytes);
}

QString readableText(const QString& coded)
{
    // This is the same round trip as writtenName, except that bytes that are not UTF-8 become
    // "<0x..>" rather than making the result absent.
    return textWithByteCodes(storedBytes(coded.toUtf8()));
}
