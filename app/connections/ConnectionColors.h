// How a connection's colour is drawn (the ways a colour is derived when none was picked
// are in DerivedColor.h, which needs no GUI).
#pragma once

#include "connections/ConnectionEnums.h"
#include "connections/DerivedColor.h"

#include <QColor>
#include <QLinearGradient>
#include <QRectF>

QColor displayColor(ConnectionColor color);
// The platform's single-colour gradient over `box`: a little lighter at the top.
QLinearGradient colorGradient(ConnectionColor color, const QRectF& box);
