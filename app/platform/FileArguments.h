#pragma once

#include <QString>
#include <QStringList>

// The database files among command-line arguments, as absolute paths in their order. An
// argument is a path (relative ones are taken from `workingDirectory`) or a file: URL, as a
// desktop launcher passes them; it counts only when it names an existing file. Other URLs,
// options and paths to nothing are skipped.
QStringList fileArguments(const QStringList& arguments, const QString& workingDirectory);
// The command line's arguments as texts, the program's name first. An argument whose bytes
// are not UTF-8 (a file name in another encoding) has no text that names it, and would open
// another file under the name its decoding gives: it is left out, and named in `skipped` as
// its bytes.
QStringList textArguments(int argc, const char* const* argv, QList<QByteArray>* skipped = nullptr);
// Whether a path handed to the application may be opened as a SQLite file: absolute, an
// existing regular file (after links), and not inside the kernel's /proc or /sys.
bool isHandedFile(const QString& path);
