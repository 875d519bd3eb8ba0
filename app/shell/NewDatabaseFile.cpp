#include "shell/NewDatabaseFile.h"

#include "platform/ChosenFileWriter.h"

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
    // A link someone else may have put in the way is named as such (the file itself is made
    // only where nothing is, and so never through a link).
    if (const std::optional<QString> refused = ChosenFileWriter::refusal(path))
        return SaveResult::failure(*refused);
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
        return SaveResult::failure(tr("%1 findes allerede. Vælg den med “Vælg…”, eller giv den nye fil et andet navn.").arg(path));
    for (const char* suffix : {"-wal", "-journal", "-shm"}) {
        // Removing a link removes only the link; one planted by someone else is not ours to remove.
        if (const std::optional<QString> refused = ChosenFileWriter::refusal(path + QLatin1String(suffix)))
            return SaveResult::failure(*refused);
        QFile companion(path + QLatin1String(suffix));
        if ((companion.exists() || QFileInfo(companion).isSymLink()) && !companion.remove())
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
