/*
 * Maps a database kind to the SQL dialect it speaks and an environment to the Danish label its
 * badge shows.
 */
#include "connections/ConnectionEnums.h"

Dialect dialectOf(DatabaseKind kind)
{
    switch (kind) {
    case DatabaseKind::sqlite:
        return Dialect::sqlite;
    case DatabaseKind::postgres:
        return Dialect::postgres;
    }
    // Only reached for a value outside the declared cases, which falls back to PostgreSQL.
    return Dialect::postgres;
}

QString badgeText(ConnectionEnvironment environment)
{
    switch (environment) {
    case ConnectionEnvironment::none:
        return {};
    case ConnectionEnvironment::local:
        return QStringLiteral("LOKAL");
    case ConnectionEnvironment::development:
        return QStringLiteral("UDVIKLING");
    case ConnectionEnvironment::testing:
        return QStringLiteral("TEST");
    case ConnectionEnvironment::staging:
        return QStringLiteral("STAGING");
    case ConnectionEnvironment::production:
        return QStringLiteral("PRODUKTION");
    }
    // Likewise, an undeclared value gets no label, as none does.
    return {};
}
