#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

// One running application per user. The first process listens on a local socket in the
// user's runtime folder; a later one hands its file arguments over that socket and ends.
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
    bool handOver(const QStringList& files);
    void acceptConnection();

    QString socketPath_;
    QLocalServer server_;
};
