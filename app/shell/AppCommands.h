#pragma once

#include "shell/EditCommands.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>

class AppModel;
class QAction;
class QMenuBar;
class QWidget;
class Workspace;
class WorkspaceView;

// The menu commands, one set for the whole application: each command is one QAction that
// every top-level window's menu bar shares, so a shortcut has exactly one owner and fires
// once. The commands act on the workspace of the active window; their enablement follows
// the active window and that workspace's state, tabs, selection and pending edits.
class AppCommands : public QObject {
    Q_OBJECT
public:
    // What the commands reach outside the menus. Each defaults to the real application.
    struct Hooks {
        std::function<void()> showConnections;
        std::function<void()> chooseSQLiteFile;
        std::function<void()> showSettings;
        // The settings window's about page ("Om Ovrin").
        std::function<void()> showAbout;
        // The workspace a top-level window shows; null for any other window.
        std::function<Workspace*(QWidget* window)> workspaceOf;
        std::function<QWidget*()> activeWindow;
    };

    static AppCommands& shared();
    AppCommands(AppModel& app, Hooks hooks, QObject* parent = nullptr);

    // Hooks given here replace the defaults; empty ones are left as they are.
    void setHooks(const Hooks& hooks);

    // Gives the window a menu bar with every command.
    QMenuBar* install(QWidget* window);

    // The workspace of the active window, if it shows one.
    Workspace* focusedWorkspace() const;
    // The active window's view (its panes), when it is a workspace window.
    WorkspaceView* focusedView() const;
    // Re-reads enablement (also done on every change the commands observe).
    void refresh();

    QAction* newConnection() const { return newConnection_; }
    QAction* openSQLite() const { return openSQLite_; }
    QAction* importTablePlus() const { return importTablePlus_; }
    QAction* connections() const { return connections_; }
    QAction* newQuery() const { return newQuery_; }
    QAction* settings() const { return settings_; }
    QAction* quit() const { return quit_; }
    QAction* commitChanges() const { return commitChanges_; }
    QAction* quickOpen() const { return quickOpen_; }
    QAction* reload() const { return reload_; }
    QAction* rowDetails() const { return rowDetails_; }
    QAction* filterRows() const { return filterRows_; }
    QAction* nextTab() const { return nextTab_; }
    QAction* previousTab() const { return previousTab_; }
    QAction* closeTab() const { return closeTab_; }
    QAction* closeWindow() const { return closeWindow_; }
    QAction* about() const { return about_; }
    // The Edit menu: "Fortryd" … "Søg…", acting on the focused widget of the active window.
    QAction* edit(EditCommands::Command command) const;
    QList<QAction*> all() const;

private:
    QAction* make(const QString& text, const QList<QKeySequence>& keys, std::function<void()> run);
    void follow(Workspace* workspace);
    void runCloseTab();
    void runFilterRows();
    void runCommit();
    QWidget* focusWidget() const;
    void refreshEdit();

    AppModel& app_;
    Hooks hooks_;
    QPointer<Workspace> followed_;
    QList<QMetaObject::Connection> followConnections_;

    QAction* newConnection_ = nullptr;
    QAction* openSQLite_ = nullptr;
    QAction* importTablePlus_ = nullptr;
    QAction* connections_ = nullptr;
    QAction* newQuery_ = nullptr;
    QAction* settings_ = nullptr;
    QAction* quit_ = nullptr;
    QAction* commitChanges_ = nullptr;
    QAction* quickOpen_ = nullptr;
    QAction* reload_ = nullptr;
    QAction* rowDetails_ = nullptr;
    QAction* filterRows_ = nullptr;
    QAction* nextTab_ = nullptr;
    QAction* previousTab_ = nullptr;
    QAction* closeTab_ = nullptr;
    QAction* website_ = nullptr;
    QAction* support_ = nullptr;
    QAction* privacy_ = nullptr;
    QAction* closeWindow_ = nullptr;
    QAction* about_ = nullptr;
    QList<std::pair<EditCommands::Command, QAction*>> edit_;
};
