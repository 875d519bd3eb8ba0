#pragma once

#include <QString>

#include <optional>

// The kinds of database object the catalog lists; the text values are the engine's.
enum class ObjectKind { table,
                        view,
                        materializedView,
                        foreignTable,
                        function };

QString objectKindText(ObjectKind kind);
std::optional<ObjectKind> objectKindFromText(const QString& text);
