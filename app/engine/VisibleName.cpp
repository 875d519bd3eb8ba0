#include "engine/VisibleName.h"

#include <algorithm>

namespace {

bool isBidiControl(char16_t c)
{
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F || c == 0x061C;
}

// A one-line row or title shows only what comes before a break, or nothing at all for U+2029.
bool isLineBreak(char16_t c)
{
    return c == u'\n' || c == u'\r' || c == 0x2028 || c == 0x2029;
}

bool isShownAsCode(char16_t c)
{
    return isBidiControl(c) || isLineBreak(c);
}

}  // namespace

QString visibleName(const QString& name)
{
    if (std::none_of(name.cbegin(), name.cend(), [](QChar c) { return isShownAsCode(c.unicode()); }))
        return name;
    QString shown;
    shown.reserve(name.size() + 16);
    for (const QChar c : name) {
        if (isShownAsCode(c.unicode()))
            shown.append(QStringLiteral("<U+%1>").arg(QString::number(c.unicode(), 16).toUpper()));
        else
            shown.append(c);
    }
    return shown;
}
