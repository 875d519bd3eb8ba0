// The two ways a connection's colour is derived when none was picked: from a hexadecimal
// colour text, or from the environment.
#pragma once

#include "connections/ConnectionEnums.h"

#include <QString>

#include <optional>

// The nearest of the nine colours to a "#RRGGBB" text (an alpha pair after it is
// ignored); absent when the text is no such colour.
std::optional<ConnectionColor> colorForHex(const std::optional<QString>& text);

ConnectionColor environmentColor(ConnectionEnvironment environment);
