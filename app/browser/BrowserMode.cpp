/*
 * Turns a table tab's view mode into its text and back; the two functions round-trip exactly.
 */
#include "browser/BrowserMode.h"

QString browserModeText(BrowserMode mode)
{
    return mode == BrowserMode::data ? QStringLiteral("data") : QStringLiteral("structure");
}

// The match is exact and case-sensitive, so any other text, the empty one included, gives nullopt.
std::optional<BrowserMode> browserModeFromText(const QString& text)
{
    if (text == QLatin1String("data"))
        return BrowserMode::data;
    if (text == QLatin1String("structure"))
        return BrowserMode::structure;
    return std::nullopt;
}
