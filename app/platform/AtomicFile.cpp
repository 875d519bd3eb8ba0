#include "platform/AtomicFile.h"

#include "platform/UnreadableFile.h"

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

SaveResult failure(const QString& path, int error)
{
    return SaveResult::failure(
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

}  // namespace

SaveResult AtomicFile::write(const QString& path, const QByteArray& bytes)
{
    // A link is followed, so the file it names is replaced rather than the link.
    const QFileInfo info(path);
    const QString target = info.isSymLink() ? info.symLinkTarget() : path;
    const QByteArray targetName = QFile::encodeName(target);
    const QByteArray folder = QFile::encodeName(QFileInfo(target).absolutePath());

    // The new file keeps the old one's permissions; a new file is the user's alone.
    struct stat old {};
    const mode_t mode = ::stat(targetName.constData(), &old) == 0 ? (old.st_mode & 07777) : 0600;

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
    return SaveResult::success();
}

AtomicFile::ReadResult AtomicFile::read(const QString& path)
{
    QFile file(path);
    if (!file.exists())
        return {ReadStatus::missing, {}};
    if (!file.open(QIODevice::ReadOnly))
        return {ReadStatus::unreadable, {}};
    ReadResult result{ReadStatus::read, file.readAll()};
    if (file.error() != QFileDevice::NoError)
        return {ReadStatus::unreadable, {}};
    return result;
}

AtomicFile::LoadResult AtomicFile::readOrSetAside(const QString& path,
                                                  const std::function<bool(const QByteArray&)>& accept)
{
    const ReadResult file = read(path);
    if (file.status == ReadStatus::missing)
        return {LoadStatus::missing, {}};
    if (file.status == ReadStatus::read && accept(file.bytes))
        return {LoadStatus::loaded, {}};
    if (const std::optional<QString> aside = UnreadableFile::moveAside(path))
        return {LoadStatus::setAside, *aside};
    return {LoadStatus::stuck, {}};
}
