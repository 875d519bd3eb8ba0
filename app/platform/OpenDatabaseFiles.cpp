#include "platform/OpenDatabaseFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <mutex>

#include <sys/stat.h>

namespace {

std::mutex& mutex()
{
    static std::mutex m;
    return m;
}

QStringList& files()
{
    static QStringList list;
    return list;
}

// The files SQLite keeps beside a database.
constexpr const char* companions[] = {"", "-journal", "-wal", "-shm"};

// The name in its folder as the folder is reached without links; the name as given when the
// folder is not there.
QString placeOf(const QString& path)
{
    const QFileInfo info(path);
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return folder.isEmpty() ? info.absoluteFilePath() : QDir(folder).filePath(info.fileName());
}

}  // namespace

void OpenDatabaseFiles::add(const QString& path)
{
    std::lock_guard lock(mutex());
    files().append(path);
}

void OpenDatabaseFiles::remove(const QString& path)
{
    std::lock_guard lock(mutex());
    files().removeOne(path);
}

bool OpenDatabaseFiles::holds(const QString& path)
{
    QStringList open;
    {
        std::lock_guard lock(mutex());
        open = files();
    }
    if (open.isEmpty())
        return false;
    // The name itself is what a save replaces: a link there is replaced, not followed.
    struct stat written {};
    const bool exists = ::lstat(QFile::encodeName(path).constData(), &written) == 0 && S_ISREG(written.st_mode);
    const QString place = placeOf(path);
    for (const QString& database : open) {
        for (const char* companion : companions) {
            const QString file = database + QLatin1String(companion);
            if (placeOf(file) == place)
                return true;
            struct stat held {};
            if (exists && ::stat(QFile::encodeName(file).constData(), &held) == 0 && held.st_dev == written.st_dev
                && held.st_ino == written.st_ino)
                return true;
        }
    }
    return false;
}
