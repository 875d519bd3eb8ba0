#include "shell/SingleInstance.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QStandardPaths>

namespace {

constexpr int timeoutMs = 5000;
// A hand-over is a few paths; anything longer is not from us.
constexpr qint64 maxMessageBytes = 1 << 20;
const QByteArray acknowledgement = QByteArrayLiteral("ok\n");

}  // namespace

QString SingleInstance::defaultSocketPath()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return folder + QStringLiteral("/ovrin.socket");
}

SingleInstance::SingleInstance(const QString& socketPath, QObject* parent)
    : QObject(parent)
    , socketPath_(socketPath)
{
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::acceptConnection);
}

SingleInstance::~SingleInstance()
{
    server_.close();
}

bool SingleInstance::isListening() const
{
    return server_.isListening();
}

bool SingleInstance::handOverOrListen(const QStringList& files)
{
    // Two launches at the same moment must not both decide to listen.
    QLockFile lock(socketPath_ + QStringLiteral(".lock"));
    lock.setStaleLockTime(timeoutMs * 2);
    lock.tryLock(timeoutMs * 2);
    if (handOver(files))
        return true;
    // Nobody answered: whatever socket file is there was left by a process that is gone.
    QLocalServer::removeServer(socketPath_);
    server_.listen(socketPath_);
    return false;
}

bool SingleInstance::handOver(const QStringList& files)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath_);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    QByteArray message = QJsonDocument(QJsonArray::fromStringList(files)).toJson(QJsonDocument::Compact);
    message.append('\n');
    socket.write(message);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    QByteArray answer;
    while (!answer.endsWith('\n') && socket.waitForReadyRead(timeoutMs))
        answer += socket.readAll();
    return answer == acknowledgement;
}

void SingleInstance::acceptConnection()
{
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            if (buffer->size() > maxMessageBytes) {
                socket->abort();
                return;
            }
            const qsizetype end = buffer->indexOf('\n');
            if (end < 0)
                return;
            const QJsonDocument document = QJsonDocument::fromJson(buffer->first(end));
            buffer->clear();
            QStringList files;
            for (const QJsonValue& value : document.array()) {
                if (value.isString())
                    files.append(value.toString());
            }
            socket->write(acknowledgement);
            socket->flush();
            emit activated(files);
        });
    }
}
