#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <map>

#include <sys/types.h>
#include <memory>

class QSocketNotifier;

// One running application per user. The first process listens on a local socket in the
// user's runtime folder; a later one hands its file arguments over that socket and ends.
// Plain Unix sockets: the start-up path then needs no network library.
// With a data folder, the instance also holds a lock on it for its whole life, and writes its
// socket's path into the lock file: a launch from another session (another runtime folder)
// hands over to that socket, or, when it cannot reach it, does not start beside it.
//
// The socket lives only in a folder that this user alone can enter (owned by the user, mode
// 0700, not a link), and both ends check that the other runs as the same user: file paths
// never go to, nor come from, another user's process. Where no such folder can be had, the
// application starts without the hand-over. Peers are few and short-lived: a launch sends its
// message at once, so idle ones are dropped after a while, the oldest make room for newcomers,
// and running out of descriptors pauses accepting instead of spinning on it.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // At most this many peers are kept at once.
    static constexpr int maxPeers = 16;

    // The socket in XDG_RUNTIME_DIR when that is a private folder, else in a private folder
    // of its own in the temporary folder; empty when neither can be had.
    static QString defaultSocketPath();
    // Whether the socket's folder is one only this user can enter.
    static bool inPrivateFolder(const QString& socketPath);

    explicit SingleInstance(const QString& socketPath = defaultSocketPath(), const QString& dataFolder = QString(),
                            QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when a running instance took the files (this process should end); otherwise this
    // process becomes the one that listens, when it can, unless the data folder is in use.
    bool handOverOrListen(const QStringList& files);
    bool isListening() const;
    // Another instance holds the data folder and could not be reached: this process must not
    // start (it would overwrite what the other one keeps).
    bool dataFolderInUse() const { return dataFolderInUse_; }
    // The data folder's lock file is not this user's own regular file (a link, a pipe, another
    // user's file, another file's second name): it is left as it is, the lock is not taken and
    // this process must not start. Why, for the user; empty otherwise.
    const QString& lockRefusal() const { return lockRefusal_; }
    // How long a peer may stay without a whole message (tests shorten it).
    void setPeerTimeout(std::chrono::milliseconds timeout) { peerTimeout_ = timeout; }

signals:
    // A later launch asked to be shown, with its files (absolute paths) to open.
    void activated(const QStringList& files);

private:
    struct Peer;

    static bool handOver(const QString& socketPath, const QStringList& files);
    // Takes the data folder's lock, or hands over to the instance that holds it. True when
    // this process may go on as the instance.
    bool lockDataFolder(const QStringList& files, bool& handedOver);
    bool listen();
    void acceptConnections();
    void readPeer(int fd);
    void dropPeer(int fd);
    // The peer that has waited longest; -1 without peers.
    int oldestPeer() const;
    void dropIdlePeers();
    // Sets the timer for the first peer whose time will be up.
    void watchIdlePeers();
    void pauseAccepting();

    QString socketPath_;
    QString dataFolder_;
    int dataLockFd_ = -1;
    bool dataFolderInUse_ = false;
    QString lockRefusal_;
    // The socket file this instance made; a later instance that took over may have put its
    // own in that place, which must then stay when this one ends.
    ino_t socketInode_ = 0;
    int listenFd_ = -1;
    std::unique_ptr<QSocketNotifier> listenNotifier_;
    std::map<int, std::unique_ptr<Peer>> peers_;
    std::chrono::milliseconds peerTimeout_{5000};
    QTimer idleTimer_;
    QTimer resumeAccepting_;
};
