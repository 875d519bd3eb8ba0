#pragma once

#include "base/VisibleName.h"

#include <QString>

// A message from a server, the engine or the system as visibleMessage shows it, but no more
// than about `characters` characters and `lines` lines of it: a longer message is cut to its
// beginning and its end, with "…" standing for what lies between (on a line of its own where
// the cuts fall at line breaks). Laying such a text out costs what a short message costs,
// however long the message is; a selection of the "…" stands for all that it left out.
ShownText messageExcerpt(const QString& message, qsizetype characters, qsizetype lines);
