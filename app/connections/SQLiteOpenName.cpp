#include "connections/SQLiteOpenName.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

QString sqliteOpenName(const QString& path, bool readOnly)
{
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // Everything but unreserved characters and "/" is escaped: "?", "#" and "%" in a file
    // name can then never start SQLite's own parameters.
    const QByteArray encoded = QUrl::toPercentEncoding(absolute, "/");
    return QStringLiteral("file:") + QString::fromLatin1(encoded)
        + (readOnly ? QStringLiteral("?mode=ro") : QStringLiteral("?mode=rw"));
}
