#pragma once

#include <QString>

#include <optional>

// Which of a table tab's two views is shown.
enum class BrowserMode { data,
                         structure };

// "data" / "structure".
QString browserModeText(BrowserMode mode);
std::optional<BrowserMode> browserModeFromText(const QString& text);
