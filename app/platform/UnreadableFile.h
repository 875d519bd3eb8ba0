#pragma once

#include <QString>

#include <optional>

// A file the application could not read may be the user's only copy of its data (written by
// a newer version, damaged by hand): it is kept under another name before anything new is
// written in its place.
class UnreadableFile {
public:
    // Renames the file to "<path>.unreadable-<UTC stamp>" (with "-2", "-3", … when taken) and
    // gives the new path; absent when it could not be moved, and then nothing may be written
    // over it.
    static std::optional<QString> moveAside(const QString& path);
};
