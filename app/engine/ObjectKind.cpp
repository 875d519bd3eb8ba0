/*
 * Maps each ObjectKind to the engine's text and back through one shared table, so both directions
 * always agree.
 */
#include "engine/ObjectKind.h"

#include <array>
#include <utility>

namespace {
constexpr std::array<std::pair<ObjectKind, const char*>, 5> kindTexts{{
    {ObjectKind::table, "table"},
    {ObjectKind::view, "view"},
    {ObjectKind::materializedView, "materialized_view"},
    {ObjectKind::foreignTable, "foreign_table"},
    {ObjectKind::function, "function"},
}};
}  // namespace

QString objectKindText(ObjectKind kind)
{
    // A linear search; a kind value absent from the table gives an empty string.
    for (const auto& [k, text] : kindTexts)
        if (k == kind)
            return QString::fromLatin1(text);
    return {};
}

std::optional<ObjectKind> objectKindFromText(const QString& text)
{
    // The match is exact and case-sensitive, so any other text, such as "Table", gives no kind.
    for (const auto& [k, kindText] : kindTexts)
        if (text == QLatin1String(kindText))
            return k;
    return std::nullopt;
}
