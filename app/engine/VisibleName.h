#pragma once

#include <QString>

// A name as the user is shown it: each bidirectional control character (embeddings,
// overrides, isolates and the direction marks) becomes a visible "<U+202E>", so a name reads
// in the order it is stored and cannot pass itself off as another. For display only: the
// name sent to the engine stays as it is.
QString visibleName(const QString& name);
