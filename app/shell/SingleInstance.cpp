#include "shell/SingleInstance.h"

#include "base/JsonFields.h"
#include "base/JsonText.h"
#include "base/VisibleName.h"
#include "platform/AtomicFile.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QSocketNotifier>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr int timeoutMs = 5000;
// A hand-over is a few paths; anything longer is not from us.
constexpr qsizetype maxMessageBytes = 1 << 20;
const QByteArray acknowledgement = QByteArrayLiteral("ok\n");
// How long accepting waits when the process is out of descriptors.
constexpr int acceptPauseMs = 100;

// A file descriptor closed when it goes out of scope.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

std::optional<sockaddr_un> socketAddress(const QByteArray& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.isEmpty() || size_t(path.size()) >= sizeof address.sun_path)
        return std::nullopt;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    return address;
}

bool sendAll(int fd, QByteArrayView bytes)
{
    while (!bytes.isEmpty()) {
        const ssize_t sent = ::send(fd, bytes.data(), size_t(bytes.size()), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        bytes = bytes.sliced(sent);
    }
    return true;
}

// Writes the whole of bytes at the file's start.
bool writeAllAt(int fd, QByteArrayView bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::pwrite(fd, bytes.data() + done, size_t(bytes.size() - done), done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += written;
    }
    return true;
}

// Held while a launch decides whether to hand over or to listen, so two launches at the
// same moment do not both listen. The kernel drops the lock when its process ends, so
// nothing stale is left to judge; the file itself stays (it is empty).
class LaunchLock {
public:
    explicit LaunchLock(const QString& path)
        : fd_(::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        if (fd_.get() < 0)
            return;
        const QDeadlineTimer deadline(timeoutMs * 2);
        while (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
            if ((errno != EWOULDBLOCK && errno != EINTR) || deadline.hasExpired())
                return;
            QThread::msleep(10);
        }
    }

private:
    Fd fd_;
};

// A folder only this user can enter: a real folder (not a link to one), owned by the user,
// that no one else may read, write or search.
bool isPrivateFolder(const QByteArray& path)
{
    struct stat folder {};
    return !path.isEmpty() && ::lstat(path.constData(), &folder) == 0 && S_ISDIR(folder.st_mode)
        && folder.st_uid == ::geteuid() && (folder.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

// Why the data folder's lock file is not one to write, in words that follow "låsefilen <path>";
// empty when it is this user's own regular file with no other name.
QString notOwnLockFile(const struct stat& file)
{
    if (S_ISLNK(file.st_mode))
        return SingleInstance::tr("er et symbolsk link");
    if (!S_ISREG(file.st_mode))
        return SingleInstance::tr("er ikke en almindelig fil");
    if (file.st_uid != ::geteuid())
        return SingleInstance::tr("ejes af en anden bruger (uid %1)").arg(file.st_uid);
    if (file.st_nlink != 1)
        return SingleInstance::tr("har også andre navne (hårde links)");
    return {};
}

// Whether the process at the other end of a connected socket runs as this user. For the
// connecting end that is the listener as it was when it started listening.
bool peerIsThisUser(int fd)
{
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && size == sizeof peer
        && peer.uid == ::geteuid();
}

}  // namespace

struct SingleInstance::Peer {
    Fd fd;
    std::unique_ptr<QSocketNotifier> notifier;
    QByteArray buffer;
    QDeadlineTimer deadline;
};

QString SingleInstance::defaultSocketPath()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.startsWith('/') && isPrivateFolder(runtime))
        return QFile::decodeName(runtime) + QStringLiteral("/ovrin.socket");
    // Sessions without a runtime folder (su, ssh without logind, containers): a folder of the
    // user's own in the temporary folder, never the shared folder itself. One that is there
    // already is used only when it passes the same test: another user may have made it.
    const QByteArray own = QFile::encodeName(QDir::tempPath()) + "/ovrin-" + QByteArray::number(::geteuid());
    ::mkdir(own.constData(), S_IRWXU);
    if (isPrivateFolder(own))
        return QFile::decodeName(own) + QStringLiteral("/ovrin.socket");
    return QString();
}

bool SingleInstance::inPrivateFolder(const QString& socketPath)
{
    return !socketPath.isEmpty() && isPrivateFolder(QFile::encodeName(QFileInfo(socketPath).absolutePath()));
}

SingleInstance::SingleInstance(const QString& socketPath, const QString& dataFolder, QObject* parent)
    : QObject(parent), socketPath_(socketPath), dataFolder_(dataFolder)
{
    idleTimer_.setSingleShot(true);
    connect(&idleTimer_, &QTimer::timeout, this, &SingleInstance::dropIdlePeers);
    resumeAccepting_.setSingleShot(true);
    resumeAccepting_.setInterval(acceptPauseMs);
    connect(&resumeAccepting_, &QTimer::timeout, this, [this] {
        if (listenNotifier_)
            listenNotifier_->setEnabled(true);
    });
}

SingleInstance::~SingleInstance()
{
    while (!peers_.empty())
        dropPeer(peers_.begin()->first);
    if (listenFd_ >= 0) {
        listenNotifier_.reset();
        ::close(listenFd_);
        const QByteArray path = QFile::encodeName(socketPath_);
        struct stat file {};
        if (::lstat(path.constData(), &file) == 0 && file.st_ino == socketInode_)
            ::unlink(path.constData());
    }
    if (dataLockFd_ >= 0)
        ::close(dataLockFd_);
}

bool SingleInstance::isListening() const
{
    return listenFd_ >= 0;
}

bool SingleInstance::handOverOrListen(const QStringList& files)
{
    // A socket anywhere else could be another user's, or be taken by one.
    const bool usable = inPrivateFolder(socketPath_);
    std::optional<LaunchLock> lock;
    if (usable)
        lock.emplace(socketPath_ + QStringLiteral(".lock"));
    if (usable && handOver(socketPath_, files))
        return true;
    bool handedOver = false;
    if (!lockDataFolder(files, handedOver))
        return handedOver;
    // Where a launch from another session finds this instance: nowhere until it listens (a
    // path left by an instance that has ended would only hold such a launch up).
    const bool recordable = dataLockFd_ >= 0 && ::ftruncate(dataLockFd_, 0) == 0;
    if (!usable)
        return false;
    // Nobody answered: whatever socket file is there was left by a process that is gone.
    ::unlink(QFile::encodeName(socketPath_).constData());
    if (listen() && recordable)
        writeAllAt(dataLockFd_, QFile::encodeName(socketPath_));
    return false;
}

bool SingleInstance::lockDataFolder(const QStringList& files, bool& handedOver)
{
    if (dataFolder_.isEmpty())
        return true;
    static_cast<void>(AtomicFile::makeFolder(dataFolder_));
    const QString lockFile = dataFolder_ + QStringLiteral("/instance.lock");
    const QByteArray lockPath = QFile::encodeName(lockFile);
    // The lock file is emptied and written: never through a link, and never unless it is a
    // file of this user's own with no other name, or another file would lose its contents.
    Fd fd(::open(lockPath.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
    struct stat lock {};
    const bool opened = fd.get() >= 0;
    if (opened ? ::fstat(fd.get(), &lock) == 0 : ::lstat(lockPath.constData(), &lock) == 0) {
        if (const QString why = notOwnLockFile(lock); !why.isEmpty()) {
            lockRefusal_ = tr("Ovrin kan ikke låse sin datamappe: låsefilen %1 %2. Ovrin ændrer ikke filen. Flyt eller "
                              "slet den, og start Ovrin igen.")
                               .arg(visibleName(QDir::toNativeSeparators(lockFile)), why);
            return false;
        }
    }
    if (!opened)
        return true;  // a folder that cannot hold the lock cannot hold the data either: the store says so
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
        dataLockFd_ = fd.release();
        return true;
    }
    // Held by an instance of another session: hand over to the socket it wrote down.
    QByteArray recorded;
    char chunk[512];
    for (ssize_t got; (got = ::pread(fd.get(), chunk, sizeof chunk, recorded.size())) > 0 && recorded.size() < 4096;)
        recorded.append(chunk, got);
    const QString other = QFile::decodeName(recorded);
    if (!other.isEmpty() && other != socketPath_ && handOver(other, files)) {
        handedOver = true;
        return false;
    }
    // Nobody answers: the holder may be a process still ending (killed while it synced a
    // file, its lock is dropped only once it is gone). Give it a moment before refusing.
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        QThread::msleep(20);
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
            dataLockFd_ = fd.release();
            return true;
        }
    }
    dataFolderInUse_ = true;
    return false;
}

bool SingleInstance::handOver(const QString& socketPath, const QStringList& files)
{
    if (!inPrivateFolder(socketPath))
        return false;
    const std::optional<sockaddr_un> address = socketAddress(QFile::encodeName(socketPath));
    if (!address)
        return false;
    Fd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0)
        return false;
    // Every blocking step (a full backlog on connect, the write, each read) gives up in time.
    const timeval timeout{timeoutMs / 1000, 0};
    ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0)
        return false;
    if (!peerIsThisUser(socket.get()))
        return false;
    QByteArray message = jsonText(QJsonArray::fromStringList(files));
    message.append('\n');
    if (!sendAll(socket.get(), message))
        return false;
    QByteArray answer;
    char chunk[64];
    while (!answer.endsWith('\n') && answer.size() <= acknowledgement.size()) {
        const ssize_t got = ::recv(socket.get(), chunk, sizeof chunk, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        answer.append(chunk, got);
    }
    return answer == acknowledgement;
}

bool SingleInstance::listen()
{
    const QByteArray finalPath = QFile::encodeName(socketPath_);
    const std::optional<sockaddr_un> finalAddress = socketAddress(finalPath);
    if (!finalAddress)
        return false;
    // Bound in a private folder and renamed into place, so the socket is never reachable
    // by others, even for a moment, where the folder it lives in is shared (/tmp).
    QByteArray folder = QFile::encodeName(QFileInfo(socketPath_).absolutePath()) + "/.ovrin-XXXXXX";
    if (!::mkdtemp(folder.data()))
        return false;
    const QByteArray boundPath = folder + "/s";
    const std::optional<sockaddr_un> boundAddress = socketAddress(boundPath);
    Fd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    const bool listening = boundAddress && socket.get() >= 0
        && ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&*boundAddress), sizeof *boundAddress) == 0
        && ::chmod(boundPath.constData(), S_IRUSR | S_IWUSR) == 0 && ::listen(socket.get(), 50) == 0
        && ::rename(boundPath.constData(), finalPath.constData()) == 0;
    ::unlink(boundPath.constData());
    ::rmdir(folder.constData());
    if (!listening)
        return false;
    struct stat file {};
    if (::lstat(finalPath.constData(), &file) == 0)
        socketInode_ = file.st_ino;
    listenFd_ = socket.release();
    listenNotifier_ = std::make_unique<QSocketNotifier>(listenFd_, QSocketNotifier::Read);
    connect(listenNotifier_.get(), &QSocketNotifier::activated, this, &SingleInstance::acceptConnections);
    return true;
}

void SingleInstance::acceptConnections()
{
    for (;;) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Out of descriptors: the peer that has waited longest makes room (a launch
                // sends at once). With none of ours to let go, the socket stays readable, so
                // accepting rests a moment instead of being called again at once.
                if (!peers_.empty()) {
                    dropPeer(oldestPeer());
                    continue;
                }
                pauseAccepting();
            }
            return;
        }
        if (!peerIsThisUser(fd)) {
            ::close(fd);
            continue;
        }
        if (peers_.size() >= size_t(maxPeers))
            dropPeer(oldestPeer());
        auto peer = std::unique_ptr<Peer>(new Peer{Fd(fd), std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read), {}, QDeadlineTimer(peerTimeout_)});
        connect(peer->notifier.get(), &QSocketNotifier::activated, this, [this, fd] { readPeer(fd); });
        peers_[fd] = std::move(peer);
        watchIdlePeers();
    }
}

int SingleInstance::oldestPeer() const
{
    // The first deadline is the oldest peer's (the time a peer gets changes only in tests).
    int oldest = -1;
    for (const auto& [fd, peer] : peers_) {
        if (oldest < 0 || peer->deadline < peers_.at(oldest)->deadline)
            oldest = fd;
    }
    return oldest;
}

void SingleInstance::dropIdlePeers()
{
    for (int fd = oldestPeer(); fd >= 0 && peers_.at(fd)->deadline.hasExpired(); fd = oldestPeer())
        dropPeer(fd);
    watchIdlePeers();
}

void SingleInstance::watchIdlePeers()
{
    if (const int first = oldestPeer(); first >= 0)
        idleTimer_.start(int(std::max<qint64>(peers_.at(first)->deadline.remainingTime(), 1)));
    else
        idleTimer_.stop();
}

void SingleInstance::pauseAccepting()
{
    listenNotifier_->setEnabled(false);
    resumeAccepting_.start();
}

void SingleInstance::readPeer(int fd)
{
    const auto found = peers_.find(fd);
    if (found == peers_.end())
        return;
    Peer& peer = *found->second;
    bool ended = false;
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got > 0) {
            peer.buffer.append(chunk, got);
            if (peer.buffer.size() > maxMessageBytes) {
                dropPeer(fd);
                return;
            }
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        ended = got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        break;
    }
    const qsizetype end = peer.buffer.indexOf('\n');
    if (end < 0) {
        if (ended)
            dropPeer(fd);
        return;
    }
    // A message that is no list of texts opens no file, but still brings the window forward.
    Expected<QStringList, QString> handed = JsonFields::readText<QStringList>(peer.buffer.first(end));
    const QStringList files = handed ? std::move(handed).value() : QStringList();
    peer.buffer.clear();
    sendAll(fd, acknowledgement);
    // The launch closes its end once answered; what it sent is handled either way.
    if (ended)
        dropPeer(fd);
    emit activated(files);
}

void SingleInstance::dropPeer(int fd)
{
    const auto found = peers_.find(fd);
    if (found == peers_.end())
        return;
    std::unique_ptr<Peer> peer = std::move(found->second);
    peers_.erase(found);
    // The notifier may be the one whose signal is being handled right now.
    peer->notifier->setEnabled(false);
    peer->notifier.release()->deleteLater();
}

#include "moc_SingleInstance.cpp"
