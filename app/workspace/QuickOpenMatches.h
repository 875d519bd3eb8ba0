#pragma once

#include "engine/DBObject.h"

#include <QList>
#include <QString>

// The ranking of quick open: the objects whose lower-cased name equals, begins with,
// contains or holds in order the characters of the lower-cased query, best rank first,
// then shorter names, else loaded order; at most 50. An empty query gives the first 50.
// Characters are whole user-perceived characters, canonically equal forms equal (as a
// NameFilter compares).
QList<DBObject> quickOpenMatches(const QList<DBObject>& objects, const QString& query);

inline constexpr qsizetype quickOpenLimit = 50;
