#include "platform/AtomicFile.h"

#include "platform/UnreadableFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

Expected<void, QString> failure(const QString& path, int error)
{
    return Unexpected(
        QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), systemReason(error)));
}

// Writes all of the bytes; a short write is retried so that the system names the reason
// (a full disk, the file size limit) instead of being taken as success.
bool writeAll(int fd, const QByteArray& bytes)
{
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (written == 0) {
            errno = EIO;
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

// The mode, then every byte, flushed to disk; false with errno set.
bool fill(int fd, mode_t mode, const QByteArray& bytes)
{
    return ::fchmod(fd, mode) == 0 && writeAll(fd, bytes) && ::fsync(fd) == 0;
}

// The bytes in a file of their own, flushed to disk, with the mode given; the descriptor, or
// -1 with errno set. Unnamed where the file system allows it: a process killed meanwhile
// leaves nothing behind.
int unnamedFile(const QByteArray& folder, mode_t mode, const QByteArray& bytes)
{
    const int fd = ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd < 0)
        return -1;
    if (!fill(fd, mode, bytes)) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// Gives the unnamed file a fresh name beside the target (through /proc, which needs no
// privilege); false with errno set.
bool nameUnnamed(int fd, QByteArray& tempName, const QByteArray& targetName)
{
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempName = targetName + ".saving-" + QByteArray::number(QRandomGenerator::global()->generate(), 36);
        if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, tempName.constData(), AT_SYMLINK_FOLLOW) == 0)
            return true;
        if (errno != EEXIST)
            return false;
    }
    return false;
}

AtomicFile::ReadResult unreadable(QString reason)
{
    return {AtomicFile::ReadStatus::unreadable, {}, std::move(reason)};
}

AtomicFile::ReadResult notReadFor(int error)
{
    if (error == ENOENT || error == ENOTDIR)
        return {AtomicFile::ReadStatus::missing, {}, systemReason(error)};
    return unreadable(systemReason(error));
}

QString notRegularFile()
{
    return QCoreApplication::translate("AtomicFile", "Ikke en almindelig fil");
}

// Why one of the application's own files is not to be trusted, as OpenSSH judges its own: a
// file of another user, or one the group or others may write; empty when it is the user's.
QString untrustedReason(const struct stat& info)
{
    if (info.st_uid != ::geteuid())
        return QCoreApplication::translate("AtomicFile", "Filen ejes af en anden bruger (uid %1), så Ovrin bruger den ikke.")
            .arg(info.st_uid);
    if (info.st_mode & (S_IWGRP | S_IWOTH))
        return QCoreApplication::translate("AtomicFile", "Andre brugere kan skrive i filen (rettigheder %1), så Ovrin "
                                                         "bruger den ikke.")
            .arg(QStringLiteral("0%1").arg(info.st_mode & 0777, 3, 8, QLatin1Char('0')));
    return {};
}

// Closes the descriptor when the reading ends, however it ends.
class OpenFile {
public:
    explicit OpenFile(int fd) : fd_(fd) {}
    ~OpenFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

}  // namespace

Expected<void, QString> AtomicFile::write(const QString& path, const QByteArray& bytes)
{
    // A link is followed, through every link after it, so the file it names is replaced rather
    // than a link.
    QString target = path;
    for (int hop = 0; QFileInfo(target).isSymLink(); ++hop) {
        if (hop == 40)
            return failure(path, ELOOP);
        target = QFileInfo(target).symLinkTarget();
    }
    const QByteArray targetName = QFile::encodeName(target);
    const QByteArray folder = QFile::encodeName(QFileInfo(target).absolutePath());

    // Only a regular file is replaced: a link may lead to a device, which must stay what it is.
    // The new file is the user's alone, whatever the old one allowed: one that others could
    // write would not be read again.
    struct stat old {};
    const bool exists = ::stat(targetName.constData(), &old) == 0;
    if (exists && S_ISDIR(old.st_mode))
        return failure(target, EISDIR);
    if (exists && !S_ISREG(old.st_mode))
        return Unexpected(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(target), notRegularFile()));
    const mode_t mode = 0600;

    // Written and flushed before it has a name, so that only the moment between naming it and
    // the rename could leave it behind; where that cannot be done, written under its name.
    QByteArray tempName;
    int fd = unnamedFile(folder, mode, bytes);
    if (fd >= 0 && !nameUnnamed(fd, tempName, targetName)) {
        ::close(fd);
        fd = -1;
    }
    if (fd < 0) {
        tempName = targetName + ".saving-XXXXXX";
        fd = ::mkostemp(tempName.data(), O_CLOEXEC);
        if (fd < 0)
            return failure(target, errno);
        if (!fill(fd, mode, bytes)) {
            const int error = errno;
            ::close(fd);
            ::unlink(tempName.constData());
            return failure(target, error);
        }
    }
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(tempName.constData());
        return failure(target, error);
    }
    if (::rename(tempName.constData(), targetName.constData()) != 0) {
        const int error = errno;
        ::unlink(tempName.constData());
        return failure(target, error);
    }
    // The rename itself reaches the disk with the folder.
    const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return {};
}

Expected<void, QString> AtomicFile::makeFolder(const QString& path)
{
    const QString folder = QDir::cleanPath(QDir(path).absolutePath());
    struct stat info {};
    if (::stat(QFile::encodeName(folder).constData(), &info) == 0 && S_ISDIR(info.st_mode))
        return {};
    // From the top down, so that the folder that could not be made is the one named.
    for (qsizetype from = 1;;) {
        const qsizetype slash = folder.indexOf(QLatin1Char('/'), from);
        const QString step = slash < 0 ? folder : folder.left(slash);
        const QByteArray name = QFile::encodeName(step);
        if (::mkdir(name.constData(), 0700) != 0) {
            if (errno != EEXIST)
                return failure(step, errno);
            if (::stat(name.constData(), &info) != 0)
                return failure(step, errno);
            if (!S_ISDIR(info.st_mode))
                return failure(step, ENOTDIR);
        }
        if (slash < 0)
            return {};
        from = slash + 1;
    }
}

AtomicFile::ReadResult AtomicFile::read(const QString& path, qint64 maxBytes, Origin origin)
{
    const QByteArray name = QFile::encodeName(path);
    // Looked at before it is opened: opening a pipe waits for a writer, and opening a device
    // may already do something.
    struct stat info {};
    if (::stat(name.constData(), &info) != 0)
        return notReadFor(errno);
    if (!S_ISREG(info.st_mode))
        return unreadable(notRegularFile());
    if (info.st_size > maxBytes)
        return {ReadStatus::tooLarge, {}, {}};

    // Without waiting, and checked again, in case something else took the name meanwhile.
    const OpenFile file(::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.fd() < 0)
        return notReadFor(errno);
    if (::fstat(file.fd(), &info) != 0)
        return unreadable(systemReason(errno));
    if (!S_ISREG(info.st_mode))
        return unreadable(notRegularFile());
    if (info.st_size > maxBytes)
        return {ReadStatus::tooLarge, {}, {}};
    // Judged on the file opened, so a name swapped meanwhile changes nothing.
    if (origin == Origin::own) {
        if (QString reason = untrustedReason(info); !reason.isEmpty())
            return unreadable(std::move(reason));
    }

    // One byte more than the limit is asked for, so that a file that grew past it is told apart.
    const qsizetype limit = qsizetype(maxBytes) + 1;
    QByteArray bytes(qMin<qsizetype>(qsizetype(info.st_size) + 1, limit), Qt::Uninitialized);
    qsizetype filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (filled >= limit)
                return {ReadStatus::tooLarge, {}, {}};
            bytes.resize(qMin(qMax<qsizetype>(filled * 2, 4096), limit));
        }
        const ssize_t got = ::read(file.fd(), bytes.data() + filled, size_t(bytes.size() - filled));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return unreadable(systemReason(errno));
        }
        if (got == 0)
            break;
        filled += got;
    }
    bytes.truncate(filled);
    return {ReadStatus::read, std::move(bytes), {}};
}

AtomicFile::LoadResult AtomicFile::readOrSetAside(const QString& path, qint64 maxBytes,
                                                  const std::function<Expected<void, QString>(const QByteArray&)>& accept)
{
    const ReadResult file = read(path, maxBytes, Origin::own);
    if (file.status == ReadStatus::missing)
        return {LoadStatus::missing, {}, {}};
    QString reason = file.reason;
    if (file.status == ReadStatus::read) {
        const Expected<void, QString> used = accept(file.bytes);
        if (used)
            return {LoadStatus::loaded, {}, {}};
        reason = used.error();
    }
    if (const std::optional<QString> aside = UnreadableFile::moveAside(path))
        return {LoadStatus::setAside, *aside, reason};
    return {LoadStatus::stuck, {}, reason};
}
