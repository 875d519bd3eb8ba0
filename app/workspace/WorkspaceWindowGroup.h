#pragma once

#include "connections/ConnectionConfig.h"
#include "connections/ConnectionStore.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <functional>

// The workspace windows, one per saved connection id: opening an id whose window is open
// raises that window. Every way of opening or closing a connection's window goes through
// here. GUI thread only.
class WorkspaceWindowGroup : public QObject {
    Q_OBJECT
public:
    // Makes the window for a saved connection; the group owns it until it closes.
    using WindowFactory = std::function<QWidget*(const ConnectionConfig&)>;

    static WorkspaceWindowGroup& shared();

    explicit WorkspaceWindowGroup(ConnectionStore& store, QObject* parent = nullptr);
    ~WorkspaceWindowGroup() override;

    void setWindowFactory(WindowFactory factory);

    // Shows the connection's window, making it when there is none. An id that is not saved
    // opens nothing.
    void open(const QUuid& id);
    // Closes the connection's window (when open) and waits for nothing.
    void close(const QUuid& id);
    // Closes the connection's window after its pending edits were saved or discarded, then
    // runs `closed`; cancelling the question keeps the window and never runs it. Without a
    // window, or one with nothing pending, it closes and runs `closed` at once.
    void closeAsking(const QUuid& id, std::function<void()> closed);
    // The same for every window, one after another ("Afslut"); a cancel stops there.
    void closeAllAsking(std::function<void()> closed);
    QWidget* window(const QUuid& id) const;
    QList<QUuid> openIds() const;

signals:
    void windowOpened(const QUuid& id, QWidget* window);

private:
    ConnectionStore& store_;
    WindowFactory factory_;
    QHash<QUuid, QPointer<QWidget>> windows_;
};
