#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Stand-in for security-scoped bookmarks: the bookmark's data records the absolute path;
// resolving gives that path back while it is reachable, and access succeeds when it is.
class Bookmark {
public:
    // Absent when the path does not exist (a bookmark names something real).
    static std::optional<QByteArray> create(const QString& path);
    // Absent when the data is not a bookmark or its target no longer exists.
    static std::optional<QString> resolve(const QByteArray& data);
    static bool startAccess(const QString& path);
    static void stopAccess(const QString& path);
};
