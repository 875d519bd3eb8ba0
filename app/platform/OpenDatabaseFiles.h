#pragma once

#include <QString>

// The SQLite database files the program's connections have open. A file saved under one of
// their names (an export) would take the database from under its connection, and the user's
// data with it once the connection closes. Thread-safe.
class OpenDatabaseFiles {
public:
    // Counted: a file two windows have open stays held until both let go.
    static void add(const QString& path);
    static void remove(const QString& path);
    // Whether writing `path` would replace one of them, or the journal, WAL or shared memory
    // file beside one: the same file by any name (a hard link, another way through links to
    // its folder), or the name itself where there is no file yet. Reads the disk.
    static bool holds(const QString& path);
};
