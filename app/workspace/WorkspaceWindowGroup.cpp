/*
 * Keeps at most one window per saved connection id, in a hash of guarded pointers, and makes new
 * ones through a replaceable factory that by default builds a WorkspaceWindow on the group's
 * store. open raises a window that is already there; otherwise it makes, tracks and shows a new
 * one that deletes itself on close, and its destroyed signal drops the entry. The asking closes
 * hand over to WorkspaceWindow::askBeforeClosing, and closeAllAsking chains them one id at a time,
 * so a cancel ends the chain.
 */
#include "workspace/WorkspaceWindowGroup.h"

#include "workspace/WorkspaceWindow.h"
#include "platform/WindowFrames.h"

WorkspaceWindowGroup& WorkspaceWindowGroup::shared()
{
    // Made on the first call and never freed; it works on the shared connection store.
    static WorkspaceWindowGroup* group = new WorkspaceWindowGroup(ConnectionStore::shared());
    return *group;
}

WorkspaceWindowGroup::WorkspaceWindowGroup(ConnectionStore& store, QObject* parent)
    : QObject(parent), store_(store), factory_([this](const ConnectionConfig& config) {
          WorkspaceEnvironment environment;
          environment.store = &store_;
          environment.dataDirectory = store_.folder();
          return new WorkspaceWindow(config.id, store_, environment);
      })
{
}

WorkspaceWindowGroup::~WorkspaceWindowGroup()
{
    // A window that was already deleted leaves a null QPointer, and deleting null does nothing.
    for (const QPointer<QWidget>& window : std::as_const(windows_))
        delete window.data();
}

void WorkspaceWindowGroup::setWindowFactory(WindowFactory factory)
{
    factory_ = std::move(factory);
}

void WorkspaceWindowGroup::open(const QUuid& id)
{
    if (QWidget* existing = window(id)) {
        existing->show();
        existing->raise();
        existing->activateWindow();
        return;
    }
    const std::optional<ConnectionConfig> config = store_.connection(id);
    if (!config)
        return;
    QWidget* made = factory_(*config);
    // Closing by the user then deletes the window, and the destroyed handler below removes its
    // entry.
    made->setAttribute(Qt::WA_DeleteOnClose);
    windows_.insert(id, made);
    connect(made, &QObject::destroyed, this, [this, id] { windows_.remove(id); });
    WindowFrames::track(made, QStringLiteral("workspace"));
    made->show();
    made->raise();
    made->activateWindow();
    emit windowOpened(id, made);
}

void WorkspaceWindowGroup::close(const QUuid& id)
{
    QWidget* open = window(id);
    if (!open)
        return;
    windows_.remove(id);
    open->close();
    // A window that refused to close still must not outlive its connection.
    delete open;
}

void WorkspaceWindowGroup::closeAsking(const QUuid& id, std::function<void()> closed)
{
    // Null both when no window is open and when the factory made some other kind of widget; close
    // then does nothing or closes without asking.
    auto* asking = qobject_cast<WorkspaceWindow*>(window(id));
    if (!asking) {
        close(id);
        closed();
        return;
    }
    asking->askBeforeClosing([this, id, closed = std::move(closed)] {
        close(id);
        closed();
    });
}

void WorkspaceWindowGroup::closeAllAsking(std::function<void()> closed)
{
    const QList<QUuid> ids = openIds();
    if (ids.isEmpty()) {
        closed();
        return;
    }
    // Each step closes the first open id and then starts again on what is left. For ids A and B: A
    // closes, the next call finds only B, and the call after that finds none and runs closed. A
    // cancel never runs the step, so the chain stops there.
    closeAsking(ids.constFirst(), [this, closed = std::move(closed)] { closeAllAsking(closed); });
}

QWidget* WorkspaceWindowGroup::window(const QUuid& id) const
{
    // An unknown id gives a default QPointer, so the result is null.
    return windows_.value(id).data();
}

QList<QUuid> WorkspaceWindowGroup::openIds() const
{
    QList<QUuid> ids;
    for (auto it = windows_.cbegin(); it != windows_.cend(); ++it) {
        // Entries whose window is already gone are skipped.
        if (it.value())
            ids.append(it.key());
    }
    return ids;
}

#include "moc_WorkspaceWindowGroup.cpp"
