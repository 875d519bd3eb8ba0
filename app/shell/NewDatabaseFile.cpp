#include "shell/NewDatabaseFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("NewDatabaseFile", text);
}

}  // namespace

SaveResult createEmptyDatabaseFile(const QString& path)
{
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
        return SaveResult::failure(tr("%1 findes allerede. Vælg den med “Vælg…”, eller giv den nye fil et andet navn.").arg(path));
    for (const char* suffix : {"-wal", "-journal", "-shm"}) {
        QFile companion(path + QLatin1String(suffix));
        if (companion.exists() && !companion.remove())
            return SaveResult::failure(QStringLiteral("%1: %2").arg(companion.fileName(), companion.errorString()));
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return SaveResult::failure(QStringLiteral("%1: %2").arg(path, file.errorString()));
    file.close();
    if (file.error() != QFileDevice::NoError || !QFileInfo::exists(path))
        return SaveResult::failure(QStringLiteral("%1: %2").arg(path, file.errorString()));
    return SaveResult::success();
}
