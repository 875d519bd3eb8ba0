#include "platform/Bookmark.h"

#include <QDir>
#include <QFileInfo>

namespace {
// Marks our own bookmark data so arbitrary bytes (or another platform's bookmarks carried
// over in a connections file) never resolve to a path.
const QByteArray magic = QByteArrayLiteral("ovrin-bookmark:1\n");
}  // namespace

std::optional<QByteArray> Bookmark::create(const QString& path)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists())
        return std::nullopt;
    return magic + QDir::cleanPath(info.absoluteFilePath()).toUtf8();
}

std::optional<QString> Bookmark::resolve(const QByteArray& data)
{
    if (!data.startsWith(magic))
        return std::nullopt;
    const QByteArray pathBytes = data.mid(magic.size());
    const QString path = QString::fromUtf8(pathBytes);
    if (path.isEmpty() || path.toUtf8() != pathBytes || !QFileInfo::exists(path))
        return std::nullopt;
    return path;
}

bool Bookmark::startAccess(const QString& path)
{
    return !path.isEmpty() && QFileInfo::exists(path);
}

void Bookmark::stopAccess(const QString&)
{
    // Nothing is held open on this platform; callers still pair it with startAccess.
}
