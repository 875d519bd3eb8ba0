#pragma once

#include "workspace/Workspace.h"

#include <QMainWindow>
#include <QPointer>
#include <QUuid>

class AppModel;
class ConnectionStore;
class WorkspaceView;

// The window of one saved connection. When first shown it looks the connection up, makes
// the window's Workspace and starts its connect; a connection no longer stored shows a
// notice and the window closes itself on the next turn. Closing asks first when table tabs
// hold pending edits, then disconnects.
class WorkspaceWindow : public QMainWindow {
    Q_OBJECT
public:
    // `app` null: the shared application model, taken when first needed.
    WorkspaceWindow(const QUuid& connectionID, ConnectionStore& store, WorkspaceEnvironment environment = {},
                    AppModel* app = nullptr, QWidget* parent = nullptr);
    ~WorkspaceWindow() override;

    QUuid connectionID() const { return connectionID_; }
    // Absent until the window is first shown, and for a connection that is gone.
    Workspace* workspace() const { return workspace_; }
    WorkspaceView* view() const { return view_; }
    // Asks about pending edits (save, discard, cancel) when tabs hold any, then writes the
    // query tabs' texts; `proceed` runs once the edits are saved or discarded and the texts
    // written (at once when there is nothing to do), never after cancel. A failed write asks
    // again: retry, close without them, or cancel. The window closes without asking again
    // afterwards.
    void askBeforeClosing(std::function<void()> proceed);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void updateTitle();
    // Writes the query texts and runs `proceed` once they are on disk, or the user lets them go.
    void keepQueries(std::function<void()> proceed);

    const QUuid connectionID_;
    ConnectionStore& store_;
    AppModel* app_;
    WorkspaceEnvironment environment_;
    QPointer<Workspace> workspace_;
    WorkspaceView* view_ = nullptr;
    // The user chose to close despite pending edits (they were saved or discarded).
    bool closeConfirmed_ = false;
};
