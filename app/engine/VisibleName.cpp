#include "engine/VisibleName.h"

#include <algorithm>

namespace {

bool isBidiControl(char16_t c)
{
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F || c == 0x061C;
}

}  // namespace

QString visibleName(const QString& name)
{
    if (std::none_of(name.cbegin(), name.cend(), [](QChar c) { return isBidiControl(c.unicode()); }))
        return name;
    QString shown;
    shown.reserve(name.size() + 16);
    for (const QChar c : name) {
        if (isBidiControl(c.unicode()))
            shown.append(QStringLiteral("<U+%1>").arg(QString::number(c.unicode(), 16).toUpper()));
        else
            shown.append(c);
    }
    return shown;
}
