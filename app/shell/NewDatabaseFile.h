#pragma once

#include "base/Expected.h"

#include <QString>

// Makes the empty file that SQLite opens as a new database. An existing file is refused
// (never emptied), and stale journal companions of an earlier database of that name are
// removed first, so SQLite cannot replay them into the new one.
Expected<void, QString> createEmptyDatabaseFile(const QString& path);
