#include "connections/NameList.h"

#include "base/VisibleName.h"
#include "platform/TextContext.h"

namespace {

constexpr TextContext tr{"NameList"};

QString shortened(const QString& name)
{
    if (name.size() <= NameListLimits::maxNameLength)
        return visibleName(name);
    qsizetype end = NameListLimits::maxNameLength;
    // Never half of a character.
    if (name.at(end - 1).isHighSurrogate())
        --end;
    return visibleName(name.first(end)) + QChar(0x2026);
}

}  // namespace

QString nameList(const QStringList& names, bool quoted)
{
    QStringList shown;
    for (qsizetype i = 0; i < names.size() && i < NameListLimits::shown; ++i)
        shown.append(quoted ? QStringLiteral("“%1”").arg(shortened(names[i])) : shortened(names[i]));
    QString list = shown.join(QStringLiteral(", "));
    if (names.size() > NameListLimits::shown)
        list += QStringLiteral(" … ")
            + tr("og %1 flere").arg(QString::number(names.size() - NameListLimits::shown));
    return list;
}
