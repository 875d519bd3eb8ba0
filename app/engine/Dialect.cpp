/*
 * Converts a dialect to and from its lowercase text name.
 */
#include "engine/Dialect.h"

QString dialectText(Dialect dialect)
{
    // Any value other than postgres reads as sqlite.
    return dialect == Dialect::postgres ? QStringLiteral("postgres") : QStringLiteral("sqlite");
}

std::optional<Dialect> dialectFromText(const QString& text)
{
    if (text == QLatin1String("sqlite"))
        return Dialect::sqlite;
    if (text == QLatin1String("postgres"))
        return Dialect::postgres;
    // Any other text, a differently cased name too, gives no dialect.
    return std::nullopt;
}
