// How a connection's colour is drawn, and the two ways a colour is derived when none
// was picked: from a hexadecimal colour text, or from the environment.
#pragma once

#include "connections/ConnectionEnums.h"

#include <QColor>
#include <QLinearGradient>
#include <QRectF>
#include <QString>

#include <optional>

QColor displayColor(ConnectionColor color);
// The platform's single-colour gradient over `box`: a little lighter at the top.
QLinearGradient colorGradient(ConnectionColor color, const QRectF& box);

// The nearest of the nine colours to a "#RRGGBB" text (an alpha pair after it is
// ignored); absent when the text is no such colour.
std::optional<ConnectionColor> colorForHex(const std::optional<QString>& text);

ConnectionColor environmentColor(ConnectionEnvironment environment);
