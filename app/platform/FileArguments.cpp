/*
 * Turns the raw command line into texts, and those texts into absolute paths of existing regular
 * files. textArguments drops arguments whose bytes do not survive a UTF-8 round trip, and
 * fileArguments resolves file: URLs and relative paths against a working directory. isHandedFile
 * is the last check each of those paths must pass.
 */
#include "platform/FileArguments.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include <sys/vfs.h>

namespace {

// The kernel's own file systems look like regular files but hold process state.
bool onKernelFileSystem(const QString& path)
{
    constexpr long procMagic = 0x9fa0;
    constexpr long sysfsMagic = 0x62656572;
    struct statfs fs {};
    // A file system that cannot be asked about counts as a kernel one, so the path is refused.
    if (::statfs(QFile::encodeName(path).constData(), &fs) != 0)
        return true;
    return long(fs.f_type) == procMagic || long(fs.f_type) == sysfsMagic;
}

}  // namespace

bool isHandedFile(const QString& path)
{
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return false;
    const QFileInfo info(path);
    // Judged by the canonical path, so a link into /proc or /sys counts where it leads.
    return info.isFile() && !onKernelFileSystem(info.canonicalFilePath());
}

QStringList textArguments(int argc, const char* const* argv, QList<QByteArray>* skipped)
{
    QStringList out;
    for (int i = 0; i < argc; ++i) {
        const QByteArray bytes(argv[i]);
        const QString text = QString::fromUtf8(bytes);
        // The first is the program's own name, which names no file.
        if (i == 0 || text.toUtf8() == bytes)
            out.append(text);
        else if (skipped)
            skipped->append(bytes);
    }
    return out;
}

QStringList fileArguments(const QStringList& arguments, const QString& workingDirectory)
{
    static const QRegularExpression urlScheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    QStringList files;
    for (const QString& argument : arguments) {
        QString path = argument;
        if (argument.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
            const QUrl url(argument);
            if (!url.isLocalFile())
                continue;
            path = url.toLocalFile();
        } else if (urlScheme.match(argument).hasMatch() || argument.isEmpty()) {
            continue;
        }
        const QString absolute = QDir::cleanPath(QFileInfo(QDir(workingDirectory), path).absoluteFilePath());
        if (!isHandedFile(absolute))
            continue;
        files.append(absolute);
    }
    return files;
}
