#pragma once

#include <QString>

#include <optional>

// The SQL dialect a connection speaks; chooses the statement splitter's rules.
enum class Dialect { sqlite,
                     postgres };

QString dialectText(Dialect dialect);
std::optional<Dialect> dialectFromText(const QString& text);
