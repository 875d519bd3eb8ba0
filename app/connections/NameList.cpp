/*
 * Builds a comma-joined, optionally quoted list of at most ten names, each shortened by
 * visibleName, and adds a translated count of the rest.
 */
#include "connections/NameList.h"

#include "base/VisibleName.h"
#include "platform/TextContext.h"

namespace {

constexpr TextContext tr{"NameList"};

}  // namespace

QString nameList(const QStringList& names, bool quoted)
{
    QStringList shown;
    for (qsizetype i = 0; i < names.size() && i < NameListLimits::shown; ++i) {
        const QString name = visibleName(names[i], NameListLimits::maxNameLength);
        shown.append(quoted ? QStringLiteral("“%1”").arg(name) : name);
    }
    QString list = shown.join(QStringLiteral(", "));
    // With 12 names, the first 10 are listed, followed by " … og 2 flere".
    if (names.size() > NameListLimits::shown)
        list += QStringLiteral(" … ")
            + tr("og %1 flere").arg(QString::number(names.size() - NameListLimits::shown));
    return list;
}
