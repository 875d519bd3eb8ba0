#pragma once

#include "workspace/QuickOpenView.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

class AppModel;
class ConnectionStore;
class ContentUnavailable;
class PromptView;
class QAction;
class QLabel;

class QPushButton;
class QSplitter;
class QToolBar;
class SidebarView;
class TabStrip;
class Workspace;

// The whole content of a workspace window: toolbar, sidebar, and a detail area that
// follows the connect state (a prompt, the error panel, the connecting panel, or the tabs
// with the selected tab's screen), the inspector column and the quick-open panel. Which of
// those two panes is shown is its own state; it reads and calls the workspace and its parts
// (catalog, tab list, saved query tabs); its title and edited mark are handed to its window.
class WorkspaceView : public QWidget {
    Q_OBJECT
public:
    enum class Page { prompt,
                      failed,
                      connecting,
                      connected };

    // `app` null: the shared application model, taken when first needed.
    WorkspaceView(Workspace* workspace, ConnectionStore& store, AppModel* app, QWidget* parent = nullptr);

    Workspace* workspace() const { return workspace_; }
    // "Name — database · version" while connected, the name alone otherwise.
    QString title() const;
    QString subtitle() const;
    // A table tab holds pending edits.
    bool edited() const;

    Page page() const { return page_; }
    QWidget* pageWidget() const { return pageWidget_; }
    PromptView* promptView() const;
    QAction* quickOpenAction() const { return quickOpen_; }
    QAction* refreshAction() const { return refresh_; }
    QAction* inspectorAction() const { return inspector_; }
    SidebarView* sidebar() const { return sidebar_; }
    QSplitter* splitter() const { return splitter_; }
    QWidget* inspectorColumn() const { return inspectorColumn_; }
    TabStrip* tabStrip() const { return tabStrip_; }
    // The selected tab's screen, or the empty-workspace panel.
    QWidget* tabScreen() const { return tabScreen_; }
    QuickOpenView* quickOpen() const { return quickOpenView_; }
    // The notice that the query tabs could not be saved, while it is shown.
    QMessageBox* queriesNotice() const { return queriesNotice_; }
    QMessageBox* historyNotice() const { return historyNotice_; }
    // A question about the unwritten query texts is asked instead: the notice goes, and none
    // comes until they are written again.
    void withdrawQueriesNotice();

    // Which panes are shown: the inspector column beside the tabs, the quick-open panel.
    bool showInspector() const { return showInspector_; }
    void setShowInspector(bool show);
    bool showQuickOpen() const { return showQuickOpen_; }
    void setShowQuickOpen(bool show);

    // The error panel's two ways on.
    void editConnection();
    void retry();
    // "Opdatér": asks nothing, since it leaves the table tabs with pending edits as they are.
    void refresh();

signals:
    // The title or the edited mark changed.
    void titleChanged();

private:
    void showPage();
    void tellQueriesNotSaved(const QString& reason);
    void tellHistoryNotice();
    QWidget* failedPage();
    QWidget* connectingPage();
    QWidget* connectedPage();
    void updateConnected();
    void showTabScreen();
    void updateActions();
    void watchEdits();
    void updateQuickOpen();

    QPointer<Workspace> workspace_;
    ConnectionStore& store_;
    AppModel* app_;
    Page page_ = Page::connecting;
    QToolBar* toolBar_ = nullptr;
    QAction* quickOpen_ = nullptr;
    QAction* newQuery_ = nullptr;
    QAction* refresh_ = nullptr;
    QAction* inspector_ = nullptr;
    QSplitter* splitter_ = nullptr;
    SidebarView* sidebar_ = nullptr;
    QWidget* detail_ = nullptr;
    QWidget* pageWidget_ = nullptr;
    QWidget* inspectorColumn_ = nullptr;
    // Parts of the connected page.
    QWidget* productionBar_ = nullptr;
    TabStrip* tabStrip_ = nullptr;
    QWidget* tabDivider_ = nullptr;
    QWidget* screenArea_ = nullptr;
    QWidget* tabScreen_ = nullptr;
    QString tabScreenFor_;
    bool showInspector_ = false;
    bool showQuickOpen_ = false;
    QPointer<QuickOpenView> quickOpenView_;
    QPointer<QMessageBox> queriesNotice_;
    QPointer<QMessageBox> historyNotice_;
    // Told once per run of failed writes; a write that succeeds ends the run.
    bool queriesNoticeGiven_ = false;
    bool historyNoticeGiven_ = false;
};
