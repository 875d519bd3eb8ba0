#include "platform/AtomicFile.h"

#include "platform/UnreadableFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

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

}  // namespace

SaveResult AtomicFile::write(const QString& path, const QByteArray& bytes)
{
    // A link is followed, so the file it names is replaced rather than the link.
    const QFileInfo info(path);
    const QString target = info.isSymLink() ? info.symLinkTarget() : path;
    const QByteArray targetName = QFile::encodeName(target);
    QByteArray tempName = targetName + ".saving-XXXXXX";

    const int fd = ::mkostemp(tempName.data(), O_CLOEXEC);
    if (fd < 0)
        return failure(target, errno);
    const auto abandon = [&](int error) {
        ::close(fd);
        ::unlink(tempName.constData());
        return failure(target, error);
    };

    // The new file keeps the old one's permissions; a new file is the user's alone.
    struct stat old {};
    const mode_t mode = ::stat(targetName.constData(), &old) == 0 ? (old.st_mode & 07777) : 0600;
    if (::fchmod(fd, mode) != 0 || !writeAll(fd, bytes) || ::fsync(fd) != 0)
        return abandon(errno);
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
    const QByteArray folder = QFile::encodeName(QFileInfo(target).absolutePath());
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
