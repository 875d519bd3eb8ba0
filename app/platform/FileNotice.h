#pragma once

#include <QString>

// What the user is told once about one of the application's own files that it could not use
// as it stood: the message, and under it the reason the system or the file's reader gave
// (empty when there is none to give).
struct FileNotice {
    QString message;
    QString detail;

    bool operator==(const FileNotice&) const = default;
};
