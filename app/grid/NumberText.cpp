#include "grid/NumberText.h"

#include <QVarLengthArray>

#include <clocale>
#include <cstdlib>
#include <locale.h>

namespace {

locale_t cLocale()
{
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return locale;
}

bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// Digits from i on; returns how many.
qsizetype digits(QStringView text, qsizetype& i)
{
    const qsizetype start = i;
    while (i < text.size() && isDigit(text[i]))
        ++i;
    return i - start;
}

bool exponentAt(QStringView text, qsizetype& i)
{
    if (i < text.size() && (text[i] == u'e' || text[i] == u'E')) {
        ++i;
        if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
            ++i;
        return digits(text, i) > 0;
    }
    return true;
}

char16_t unitAt(QStringView text, qsizetype i)
{
    return text[i].unicode();
}

char16_t unitAt(QByteArrayView text, qsizetype i)
{
    return uchar(text[i]);
}

template <class View>
bool decimalLiteral(View text)
{
    qsizetype i = 0;
    const auto at = [&](char16_t c) { return i < text.size() && unitAt(text, i) == c; };
    const auto digitRun = [&] {
        const qsizetype from = i;
        while (i < text.size() && unitAt(text, i) >= u'0' && unitAt(text, i) <= u'9')
            ++i;
        return i > from;
    };
    if (at(u'-'))
        ++i;
    if (!digitRun())
        return false;
    if (at(u'.')) {
        ++i;
        if (!digitRun())
            return false;
    }
    if (at(u'e') || at(u'E')) {
        ++i;
        if (at(u'+') || at(u'-'))
            ++i;
        if (!digitRun())
            return false;
    }
    return i == text.size();
}

}  // namespace

std::optional<double> readNumber(QStringView text)
{
    if (text.isEmpty())
        return std::nullopt;
    QVarLengthArray<char, 64> bytes(text.size() + 1);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // strtod would skip leading white space; here it makes the text no number. Anything
        // outside ASCII cannot be part of one.
        if (c == 0 || c >= 0x80 || (i == 0 && (c == ' ' || (c >= '\t' && c <= '\r'))))
            return std::nullopt;
        bytes[i] = char(c);
    }
    bytes[text.size()] = '\0';
    char* end = nullptr;
    const double value = strtod_l(bytes.data(), &end, cLocale());
    if (end != bytes.data() + text.size())
        return std::nullopt;
    return value;
}

bool isJsonNumber(QStringView text)
{
    qsizetype i = 0;
    if (i < text.size() && text[i] == u'-')
        ++i;
    if (i < text.size() && text[i] == u'0') {
        ++i;
    } else if (i >= text.size() || !isDigit(text[i])) {
        return false;
    } else {
        digits(text, i);
    }
    if (i < text.size() && text[i] == u'.') {
        ++i;
        if (digits(text, i) == 0)
            return false;
    }
    return exponentAt(text, i) && i == text.size();
}

bool isSqlNumber(QStringView text)
{
    qsizetype i = 0;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        ++i;
    qsizetype mantissa = digits(text, i);
    if (i < text.size() && text[i] == u'.') {
        ++i;
        mantissa += digits(text, i);
    }
    return mantissa > 0 && exponentAt(text, i) && i == text.size();
}

bool isDecimalLiteral(QStringView text)
{
    return decimalLiteral(text);
}

bool isDecimalLiteral(QByteArrayView text)
{
    return decimalLiteral(text);
}
