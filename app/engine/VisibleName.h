#pragma once

#include <QString>

// A name as the user is shown it: each bidirectional control character (embeddings,
// overrides, isolates and the direction marks) and each line break becomes a visible
// "<U+202E>", so a name reads whole, on one line and in the order it is stored, and cannot
// pass itself off as another. For display only: the name sent to the engine stays as it is.
QString visibleName(const QString& name);
