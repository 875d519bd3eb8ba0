#include "platform/ChosenFileWriter.h"

#include "platform/OpenDatabaseFiles.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// A name beside the target for the file on its way.
QByteArray freshName(const QByteArray& target)
{
    return target + ".saving-" + QByteArray::number(QRandomGenerator::global()->generate(), 36);
}

// Why a file could not be written, in Danish.
QString causeOf(int error)
{
    const auto tr = [](const char* text) { return QCoreApplication::translate("ChosenFileWriter", text); };
    switch (error) {
    case EACCES:
    case EPERM: return tr("Du har ikke tilladelse til at gemme filen der.");
    case EROFS: return tr("Drevet kan kun læses.");
    case ENOSPC:
    case EDQUOT: return tr("Der er ikke plads nok på drevet.");
    case EFBIG: return tr("Filen bliver større, end systemet tillader.");
    case ENOENT:
    case ENOTDIR: return tr("Mappen findes ikke.");
    case ENAMETOOLONG: return tr("Navnet er for langt.");
    case EISDIR: return tr("Der er en mappe med det navn.");
    case EIO: return tr("Drevet meldte en fejl under skrivningen.");
    case EMFILE:
    case ENFILE: return tr("Der er for mange åbne filer.");
    default: return tr("Systemet afviste at gemme filen.");
    }
}

}  // namespace

ChosenFileWriter::ChosenFileWriter(const QString& path) : path_(path)
{
}

ChosenFileWriter::~ChosenFileWriter()
{
    cancel();
}

Expected<void, QString> ChosenFileWriter::checkName(const QString& path)
{
    if (OpenDatabaseFiles::holds(path))
        return Unexpected(QCoreApplication::translate("ChosenFileWriter",
                                                      "“%1” er databasefilen for en åben forbindelse eller en af dens "
                                                      "filer. Ovrin gemmer ikke oven i den – vælg et andet navn.")
                              .arg(QFileInfo(path).fileName()));
    struct stat entry {};
    if (::lstat(QFile::encodeName(path).constData(), &entry) != 0 || !S_ISLNK(entry.st_mode))
        return {};
    const QString name = QFileInfo(path).fileName();
    if (entry.st_uid != ::geteuid())
        return Unexpected(QCoreApplication::translate("ChosenFileWriter",
                                                      "“%1” er et symbolsk link, som en anden bruger ejer. Ovrin gemmer ikke "
                                                      "gennem det – vælg et andet navn.")
                              .arg(name));
    // The rule the kernel's protected_symlinks applies to following: in a sticky folder any
    // user may have put the link there.
    struct stat folder {};
    if (::stat(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &folder) == 0 && (folder.st_mode & S_ISVTX))
        return Unexpected(QCoreApplication::translate("ChosenFileWriter",
                                                      "“%1” er et symbolsk link i en delt mappe, hvor andre brugere kan lægge "
                                                      "filer. Ovrin gemmer ikke gennem det – vælg et andet navn.")
                              .arg(name));
    return {};
}

Unexpected<QString> ChosenFileWriter::fail(int error)
{
    cancel();
    return Unexpected(causeOf(error) + QLatin1Char('\n') + QString::fromLocal8Bit(std::strerror(error)));
}

Expected<void, QString> ChosenFileWriter::open()
{
    if (Expected<void, QString> allowed = checkName(path_); !allowed)
        return allowed;
    const QByteArray target = QFile::encodeName(path_);
    // A file that is replaced keeps its permissions (and one the user may not write is left
    // alone); a new one gets the usual ones.
    struct stat old {};
    const bool replacing = ::lstat(target.constData(), &old) == 0 && S_ISREG(old.st_mode);
    if (replacing && ::faccessat(AT_FDCWD, target.constData(), W_OK, AT_EACCESS) != 0)
        return fail(errno);
    const QByteArray folder = QFile::encodeName(QFileInfo(path_).absolutePath());
    fd_ = ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    // Where the file system has no unnamed files: a fresh name, made only when it is new (so
    // never through a link someone put there).
    for (int attempt = 0; fd_ < 0 && attempt < 100; ++attempt) {
        tempName_ = freshName(target);
        fd_ = ::open(tempName_.constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
        if (fd_ < 0 && errno != EEXIST)
            break;
    }
    if (fd_ < 0) {
        const int error = errno;
        tempName_.clear();
        return fail(error);
    }
    if (replacing && ::fchmod(fd_, old.st_mode & 07777) != 0)
        return fail(errno);
    return {};
}

Expected<void, QString> ChosenFileWriter::write(const char* data, qint64 size)
{
    if (fd_ < 0)
        return fail(EBADF);
    while (size > 0) {
        const ssize_t written = ::write(fd_, data, size_t(size));
        if (written < 0 && errno == EINTR)
            continue;
        // A short write is followed by one that says why (a full disk, the size limit).
        if (written < 0)
            return fail(errno);
        if (written == 0)
            return fail(EIO);
        data += written;
        size -= written;
    }
    return {};
}

Expected<void, QString> ChosenFileWriter::commit()
{
    if (fd_ < 0)
        return fail(EBADF);
    if (::fsync(fd_) != 0)
        return fail(errno);
    // The name is judged again: the export may have taken a while.
    if (Expected<void, QString> allowed = checkName(path_); !allowed) {
        cancel();
        return allowed;
    }
    const QByteArray target = QFile::encodeName(path_);
    if (tempName_.isEmpty()) {
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd_);
        bool named = false;
        for (int attempt = 0; !named && attempt < 100; ++attempt) {
            tempName_ = freshName(target);
            named = ::linkat(AT_FDCWD, self.constData(), AT_FDCWD, tempName_.constData(), AT_SYMLINK_FOLLOW) == 0;
            if (!named && errno != EEXIST)
                break;
        }
        if (!named) {
            const int error = errno;
            tempName_.clear();
            return fail(error);
        }
    }
    if (::close(std::exchange(fd_, -1)) != 0)
        return fail(errno);
    // A rename replaces whatever has the name, a link included, and follows nothing.
    if (::rename(tempName_.constData(), target.constData()) != 0)
        return fail(errno);
    tempName_.clear();
    // The rename reaches the disk with its folder.
    const int folder = ::open(QFile::encodeName(QFileInfo(path_).absolutePath()).constData(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return {};
}

void ChosenFileWriter::cancel()
{
    if (fd_ >= 0)
        ::close(std::exchange(fd_, -1));
    if (!tempName_.isEmpty())
        ::unlink(std::exchange(tempName_, QByteArray()).constData());
}
