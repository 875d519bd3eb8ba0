#pragma once

#include "connections/ConnectionConfig.h"
#include "connections/ConnectionStore.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>

// Requests that pass between windows which cannot reach each other: the menus, the file
// hand-over and the workspace windows put them here; the connections window carries them
// out. Setting a field to the value it holds notifies nobody. GUI thread only.
class AppModel : public QObject {
    Q_OBJECT
public:
    // The application's model over the shared store, made on first use.
    static AppModel& shared();

    explicit AppModel(ConnectionStore& store, QObject* parent = nullptr);

    ConnectionStore& store() const { return store_; }

    // Connections waiting for their workspace windows, in the order asked for.
    const QList<QUuid>& pendingOpen() const { return pendingOpen_; }
    void setPendingOpen(const QList<QUuid>& ids);
    bool showNewConnection() const { return showNewConnection_; }
    void setShowNewConnection(bool show);
    bool showImport() const { return showImport_; }
    void setShowImport(bool show);
    const std::optional<ConnectionConfig>& editingConnection() const { return editingConnection_; }
    void setEditingConnection(const std::optional<ConnectionConfig>& config);

    // Registers the file as a SQLite connection, or reuses the first one saved for the same
    // path text, and queues its id. The path is made absolute first, so SQLite always reads
    // it as a file name. Absent (and storeFailed) when connections.json could not be written.
    std::optional<QUuid> openSQLite(const QString& path);
    // The files another launch (or the desktop) handed over: only absolute paths of regular
    // files that exist, outside the kernel's own file systems, are opened; anything else is
    // ignored, since nobody here chose it. A file named more than once opens once, and at most
    // `maxHandedFiles` files open; handedFilesLeft says which were left.
    void openHandedFiles(const QStringList& paths);
    // A window per file: more than a screenful of them at once is no way to work, and
    // hundreds held the program for minutes.
    static constexpr qsizetype maxHandedFiles = 20;
    // Builds or finds the sample database in the user's language and queues its id; nothing
    // happens when it cannot be built.
    void openSample();
    void openSample(bool danish);

signals:
    void pendingOpenChanged();
    void showNewConnectionChanged();
    void showImportChanged();
    void editingConnectionChanged();
    // A change of the saved connections that could not be written; nothing was changed.
    void storeFailed(const QString& message);
    // A hand-over named more files than open at once: which were not opened.
    void handedFilesLeft(const QString& message);

private:
    void enqueue(const QUuid& id);

    ConnectionStore& store_;
    QList<QUuid> pendingOpen_;
    bool showNewConnection_ = false;
    bool showImport_ = false;
    std::optional<ConnectionConfig> editingConnection_;
};
