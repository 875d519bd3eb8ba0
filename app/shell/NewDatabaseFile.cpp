#include "shell/NewDatabaseFile.h"

#include "platform/ChosenFileWriter.h"
#include "platform/TextContext.h"

#include <QFile>
#include <QFileInfo>

namespace {

constexpr TextContext tr{"NewDatabaseFile"};

}  // namespace

Expected<void, QString> createEmptyDatabaseFile(const QString& path)
{
    // A link someone else may have put in the way is named as such (the file itself is made
    // only where nothing is, and so never through a link).
    if (Expected<void, QString> allowed = ChosenFileWriter::checkName(path); !allowed)
        return allowed;
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
        return Unexpected(tr("%1 findes allerede. Vælg den med “Vælg…”, eller giv den nye fil et andet navn.").arg(path));
    for (const char* suffix : {"-wal", "-journal", "-shm"}) {
        // Removing a link removes only the link; one planted by someone else is not ours to remove.
        if (Expected<void, QString> allowed = ChosenFileWriter::checkName(path + QLatin1String(suffix)); !allowed)
            return allowed;
        QFile companion(path + QLatin1String(suffix));
        if ((companion.exists() || QFileInfo(companion).isSymLink()) && !companion.remove())
            return Unexpected(QStringLiteral("%1: %2").arg(companion.fileName(), companion.errorString()));
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return Unexpected(QStringLiteral("%1: %2").arg(path, file.errorString()));
    file.close();
    if (file.error() != QFileDevice::NoError || !QFileInfo::exists(path))
        return Unexpected(QStringLiteral("%1: %2").arg(path, file.errorString()));
    return {};
}
