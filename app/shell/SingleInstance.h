#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <map>

#include <sys/types.h>
#include <memory>

class QSocketNotifier;

// One running application per user. The first process listens on a local socket in the
// user's runtime folder; a later one hands its file arguments over that socket and ends.
// Plain Unix sockets: the start-up path then needs no network library.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // The socket in XDG_RUNTIME_DIR (a folder only the user can enter).
    static QString defaultSocketPath();

    explicit SingleInstance(const QString& socketPath = defaultSocketPath(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when a running instance took the files (this process should end); otherwise this
    // process becomes the one that listens, when it can.
    bool handOverOrListen(const QStringList& files);
    bool isListening() const;

signals:
    // A later launch asked to be shown, with its files (absolute paths) to open.
    void activated(const QStringList& files);

private:
    struct Peer;

    bool handOver(const QStringList& files) const;
    bool listen();
    void acceptConnections();
    void readPeer(int fd);
    void dropPeer(int fd);

    QString socketPath_;
    // The socket file this instance made; a later instance that took over may have put its
    // own in that place, which must then stay when this one ends.
    ino_t socketInode_ = 0;
    int listenFd_ = -1;
    std::unique_ptr<QSocketNotifier> listenNotifier_;
    std::map<int, std::unique_ptr<Peer>> peers_;
};
