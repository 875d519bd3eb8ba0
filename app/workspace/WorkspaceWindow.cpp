#include "workspace/WorkspaceWindow.h"

#include "connections/ConnectionStore.h"
#include "ui/Alert.h"
#include "platform/Icons.h"
#include "ui/Labels.h"
#include "workspace/ContentUnavailable.h"
#include "workspace/PendingEditsPrompt.h"
#include "workspace/SidebarView.h"
#include "workspace/WorkspaceView.h"

#include <QCloseEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <memory>

WorkspaceWindow::WorkspaceWindow(const QUuid& connectionID, ConnectionStore& store, WorkspaceEnvironment environment,
                                 AppModel* app, QWidget* parent)
    : QMainWindow(parent), connectionID_(connectionID), store_(store), app_(app), environment_(std::move(environment))
{
    if (!environment_.store)
        environment_.store = &store;
    resize(1280, 800);
    setCentralWidget(new ContentUnavailable(desktopIcon(QStringLiteral("folder"), QStyle::SP_DirIcon),
                                            QStringLiteral("questionmark.folder"),
                                            tr("Forbindelsen findes ikke længere"), {}, this));
    if (const std::optional<ConnectionConfig> config = store.connection(connectionID))
        setWindowTitle(windowTitleText(config->displayName()));
}

WorkspaceWindow::~WorkspaceWindow()
{
    if (workspace_)
        workspace_->disconnect();
}

void WorkspaceWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Shown again (raised, restored): one workspace and one connect for the window's life.
    if (workspace_ || closeConfirmed_)
        return;
    const std::optional<ConnectionConfig> config = store_.connection(connectionID_);
    if (!config) {
        QTimer::singleShot(0, this, &QWidget::close);
        return;
    }
    workspace_ = new Workspace(*config, environment_, this);
    view_ = new WorkspaceView(workspace_, store_, app_, this);
    setCentralWidget(view_);
    connect(view_, &WorkspaceView::titleChanged, this, &WorkspaceWindow::updateTitle);
    updateTitle();
    // A new window takes the keys at once: the sidebar's filter, until a prompt or a restored
    // query tab takes the focus for itself.
    view_->sidebar()->filterField()->setFocus(Qt::OtherFocusReason);
    workspace_->connect();
}

void WorkspaceWindow::askBeforeClosing(std::function<void()> proceed)
{
    QList<WorkspaceTab*> pending;
    if (workspace_ && !closeConfirmed_)
        pending = workspace_->tabList()->pendingEditsIn(TabList::EditDroppingStep::switchDatabase);
    QPointer<WorkspaceWindow> self = this;
    PendingEditsPrompt::ask(this, pending, [self, proceed = std::move(proceed)] {
        if (!self)
            return;
        self->keepQueries([self, proceed] {
            if (!self)
                return;
            self->closeConfirmed_ = true;
            proceed();
        });
    });
}

void WorkspaceWindow::keepQueries(std::function<void()> proceed)
{
    if (!workspace_ || closeConfirmed_) {
        proceed();
        return;
    }
    QPointer<WorkspaceWindow> self = this;
    workspace_->savedQueries()->save([self, proceed = std::move(proceed)](const Expected<void, QString>& saved) {
        if (!self)
            return;
        if (saved.has_value()) {
            proceed();
            return;
        }
        // The texts live only in this window now: it stays until they are written or the
        // user lets them go. The question says all the notice would.
        if (self->view_)
            self->view_->withdrawQueriesNotice();
        ask(self,
            Question{tr("Forespørgslerne blev ikke gemt"),
                     tr("Teksterne i forespørgselsfanerne kunne ikke gemmes. Lukker du vinduet nu, går de tabt.")
                         + QStringLiteral("\n\n") + saved.error(),
                     tr("Luk uden at gemme"), tr("Prøv igen")},
            [self, proceed](Answer answer) {
                // The step may close the window that holds the question: after the click is over.
                if (!self)
                    return;
                if (answer == Answer::other)
                    QMetaObject::invokeMethod(
                        self, [self, proceed] { self->keepQueries(proceed); }, Qt::QueuedConnection);
                else if (answer == Answer::confirm)
                    QMetaObject::invokeMethod(self, proceed, Qt::QueuedConnection);
            });
    });
}

void WorkspaceWindow::closeEvent(QCloseEvent* event)
{
    if (workspace_ && !closeConfirmed_) {
        // Closes at once when nothing is pending and the query texts are written; otherwise
        // once the question is answered or the write is done.
        auto now = std::make_shared<bool>(false);
        auto asking = std::make_shared<bool>(true);
        QPointer<WorkspaceWindow> self = this;
        askBeforeClosing([self, now, asking] {
            if (*asking)
                *now = true;
            else if (self)
                self->close();
        });
        *asking = false;
        if (!*now) {
            event->ignore();
            return;
        }
    }
    closeConfirmed_ = true;
    if (workspace_)
        workspace_->disconnect();
    QMainWindow::closeEvent(event);
}

void WorkspaceWindow::updateTitle()
{
    if (!view_)
        return;
    const bool edited = view_->edited();
    // The mark's placeholder is in the title only while edited, so the title reads as the name.
    const QString title = windowTitleText(view_->title());
    setWindowTitle(edited ? title + QStringLiteral(" [*]") : title);
    setWindowModified(edited);
}

#include "moc_WorkspaceWindow.cpp"
