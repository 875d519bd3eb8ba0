#pragma once

#include <QString>

// The name to hand the engine for a saved SQLite connection's file: a SQLite URI that we
// build, so the path is always read as a path (a file named "file:x?mode=memory" is that
// file) and a missing file is reported rather than created as an empty database. New
// database files are made on purpose, by the editor, before they are opened.
QString sqliteOpenName(const QString& path, bool readOnly);
