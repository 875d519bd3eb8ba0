/*
 * Builds a path's text by recursing to the root, which is empty: keys join with dots, indexes as
 * brackets, so columns, then 2, then name gives columns[2].name.
 */
#include "base/JsonPath.h"

QString JsonPath::text() const
{
    if (!parent_)
        return QString();
    const QString base = parent_->text();
    if (key_)
        return base.isEmpty() ? QString::fromLatin1(key_) : base + QLatin1Char('.') + QLatin1String(key_);
    return base + QLatin1Char('[') + QString::number(index_) + QLatin1Char(']');
}

QString JsonPath::place() const
{
    if (!parent_)
        return QStringLiteral("øverst");
    return QStringLiteral("ved \"%1\"").arg(text());
}
