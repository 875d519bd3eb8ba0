/*
 * Turns launch arguments into absolute, cleaned paths of existing regular files. A file: URL is
 * read as its local path, while any other scheme and any empty argument are dropped. A relative
 * path is resolved against the given working directory.
 */
#include "shell/FileArguments.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

QStringList fileArguments(const QStringList& arguments, const QString& workingDirectory)
{
    static const QRegularExpression urlScheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    QStringList files;
    for (const QString& argument : arguments) {
        QString path = argument;
        if (argument.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
            const QUrl url(argument);
            // A file: URL naming a remote host has no local path and is skipped.
            if (!url.isLocalFile())
                continue;
            path = url.toLocalFile();
        } else if (urlScheme.match(argument).hasMatch() || argument.isEmpty()) {
            continue;
        }
        // An absolute path is kept as it is; only a relative one is joined to the working
        // directory.
        const QFileInfo info(QDir(workingDirectory), path);
        if (!info.isFile())
            continue;
        files.append(QDir::cleanPath(info.absoluteFilePath()));
    }
    return files;
}
