#include "shell/AppCommands.h"

#include "browser/CommitChangesNotice.h"
#include "browser/TableBrowser.h"
#include "connections/AppModel.h"
#include "shell/MakerSite.h"
#include "workspace/TabClosePrompt.h"
#include "workspace/Workspace.h"
#include "workspace/WorkspaceTab.h"
#include "workspace/WorkspaceView.h"
#include "workspace/WorkspaceWindow.h"
#include "workspace/WorkspaceWindowGroup.h"

#include <QAction>
#include <QApplication>
#include <QLayout>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QWindow>

namespace {

Workspace* workspaceOfWindow(QWidget* window)
{
    auto* workspaceWindow = qobject_cast<WorkspaceWindow*>(window);
    return workspaceWindow ? workspaceWindow->workspace() : nullptr;
}

bool isConnected(const Workspace* workspace)
{
    return workspace && workspace->state().kind == ConnectionState::Kind::connected;
}

}  // namespace

AppCommands& AppCommands::shared()
{
    static AppCommands* commands = new AppCommands(AppModel::shared(), Hooks{}, qApp);
    return *commands;
}

AppCommands::AppCommands(AppModel& app, Hooks hooks, QObject* parent) : QObject(parent), app_(app)
{
    hooks_.showConnections = [] {};
    hooks_.chooseSQLiteFile = [] {};
    hooks_.showSettings = [] {};
    hooks_.showAbout = [] {};
    hooks_.workspaceOf = workspaceOfWindow;
    hooks_.activeWindow = [] { return QApplication::activeWindow(); };
    setHooks(hooks);

    newConnection_ = make(tr("Ny forbindelse…"), {QKeySequence(Qt::CTRL | Qt::Key_N)}, [this] {
        hooks_.showConnections();
        app_.setShowNewConnection(true);
    });
    openSQLite_ = make(tr("Åbn SQLite-fil…"), {QKeySequence(Qt::CTRL | Qt::Key_O)}, [this] { hooks_.chooseSQLiteFile(); });
    importTablePlus_ = make(tr("Importér fra TablePlus…"), {}, [this] {
        hooks_.showConnections();
        app_.setShowImport(true);
    });
    connections_ = make(tr("Forbindelser"), {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_K)},
                        [this] { hooks_.showConnections(); });
    newQuery_ = make(tr("Ny forespørgsel"), {QKeySequence(Qt::CTRL | Qt::Key_T)}, [this] {
        if (Workspace* w = focusedWorkspace())
            w->newQuery();
    });
    settings_ = make(tr("Indstillinger…"), {QKeySequence(Qt::CTRL | Qt::Key_Comma)}, [this] { hooks_.showSettings(); });
    // Pending table edits are asked about (saved, with a cell still being edited) before the end;
    // the windows close after the menu's click is over.
    quit_ = make(tr("Afslut"), {QKeySequence(Qt::CTRL | Qt::Key_Q)}, [] {
        QMetaObject::invokeMethod(
            qApp, [] {
                WorkspaceWindowGroup::shared().closeAllAsking(
                    [] { QMetaObject::invokeMethod(qApp, &QApplication::quit, Qt::QueuedConnection); });
            },
            Qt::QueuedConnection);
    });
    commitChanges_ = make(tr("Gem ændringer"), {QKeySequence(Qt::CTRL | Qt::Key_S)}, [this] { runCommit(); });
    quickOpen_ = make(tr("Hurtig åbning…"), {QKeySequence(Qt::CTRL | Qt::Key_P)}, [this] {
        if (WorkspaceView* view = focusedView())
            view->setShowQuickOpen(true);
    });
    // One action with the toolbar's "Opdatér": the catalog and the open table tabs.
    reload_ = make(tr("Opdatér"), {QKeySequence(Qt::CTRL | Qt::Key_R)}, [this] {
        if (WorkspaceView* view = focusedView())
            view->refreshAction()->trigger();
        else if (Workspace* w = focusedWorkspace())
            w->refresh();
    });
    rowDetails_ = make(tr("Vis række-detaljer"), {QKeySequence(Qt::CTRL | Qt::Key_I)}, [this] {
        if (WorkspaceView* view = focusedView())
            view->setShowInspector(!view->showInspector());
    });
    filterRows_ = make(tr("Filtrér rækker"), {QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_F)}, [this] { runFilterRows(); });
    // Ctrl+Shift+] cannot be typed on a Danish keyboard; Ctrl+PgDown/PgUp can.
    nextTab_ = make(tr("Næste fane"),
                    {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_BracketRight), QKeySequence(Qt::CTRL | Qt::Key_PageDown)},
                    [this] {
                        if (Workspace* w = focusedWorkspace())
                            w->tabList()->selectAdjacent(1);
                    });
    previousTab_ = make(tr("Forrige fane"),
                        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_BracketLeft), QKeySequence(Qt::CTRL | Qt::Key_PageUp)},
                        [this] {
                            if (Workspace* w = focusedWorkspace())
                                w->tabList()->selectAdjacent(-1);
                        });
    closeTab_ = make(tr("Luk fane"), {QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_W)}, [this] { runCloseTab(); });
    website_ = make(tr("Ovrin på nettet"), {}, [] { MakerSite::open(MakerSite::home()); });
    support_ = make(tr("Support"), {}, [] { MakerSite::open(MakerSite::support()); });
    privacy_ = make(tr("Privatlivspolitik"), {}, [] { MakerSite::open(MakerSite::privacy()); });
    about_ = make(tr("Om Ovrin"), {}, [this] { hooks_.showAbout(); });
    closeWindow_ = make(tr("Luk vindue"), {QKeySequence(Qt::CTRL | Qt::Key_W)}, [this] {
        if (QWidget* window = hooks_.activeWindow())
            window->window()->close();
    });

    // The Edit menu's standard commands. Text fields take most of these keys before the menu
    // sees them (as they do without a menu); the menu item then does the same to the field.
    using Command = EditCommands::Command;
    const struct {
        Command command;
        const char* title;
        QKeySequence keys;
    } editItems[] = {
        {Command::undo, QT_TR_NOOP("Fortryd"), QKeySequence(Qt::CTRL | Qt::Key_Z)},
        {Command::redo, QT_TR_NOOP("Annuller fortryd"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)},
        {Command::cut, QT_TR_NOOP("Klip"), QKeySequence(Qt::CTRL | Qt::Key_X)},
        {Command::copy, QT_TR_NOOP("Kopiér"), QKeySequence(Qt::CTRL | Qt::Key_C)},
        {Command::paste, QT_TR_NOOP("Sæt ind"), QKeySequence(Qt::CTRL | Qt::Key_V)},
        {Command::remove, QT_TR_NOOP("Slet"), QKeySequence(Qt::Key_Delete)},
        {Command::selectAll, QT_TR_NOOP("Markér alt"), QKeySequence(Qt::CTRL | Qt::Key_A)},
        {Command::find, QT_TR_NOOP("Søg…"), QKeySequence(Qt::CTRL | Qt::Key_F)},
    };
    for (const auto& item : editItems) {
        const Command command = item.command;
        edit_.append({command, make(tr(item.title), {item.keys}, [this, command] {
                          EditCommands::run(command, focusWidget());
                      })});
    }

    connect(qApp, &QApplication::focusChanged, this, &AppCommands::refresh);
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, &AppCommands::refresh);
    refresh();
}

void AppCommands::setHooks(const Hooks& hooks)
{
    if (hooks.showConnections)
        hooks_.showConnections = hooks.showConnections;
    if (hooks.chooseSQLiteFile)
        hooks_.chooseSQLiteFile = hooks.chooseSQLiteFile;
    if (hooks.showSettings)
        hooks_.showSettings = hooks.showSettings;
    if (hooks.showAbout)
        hooks_.showAbout = hooks.showAbout;
    if (hooks.workspaceOf)
        hooks_.workspaceOf = hooks.workspaceOf;
    if (hooks.activeWindow)
        hooks_.activeWindow = hooks.activeWindow;
}

QAction* AppCommands::make(const QString& text, const QList<QKeySequence>& keys, std::function<void()> run)
{
    auto* action = new QAction(text, this);
    action->setShortcuts(keys);
    // Each window's menu bar holds the same action; the shortcut belongs to whichever is active.
    action->setShortcutContext(Qt::WindowShortcut);
    connect(action, &QAction::triggered, this, [this, run = std::move(run)] {
        run();
        refresh();
    });
    return action;
}

QAction* AppCommands::edit(EditCommands::Command command) const
{
    for (const auto& [c, action] : edit_)
        if (c == command)
            return action;
    return nullptr;
}

QList<QAction*> AppCommands::all() const
{
    QList<QAction*> actions = {newConnection_, openSQLite_, importTablePlus_, connections_, newQuery_, settings_,
                               quit_, commitChanges_, quickOpen_, reload_, rowDetails_, filterRows_, nextTab_,
                               previousTab_, closeTab_, website_, support_, privacy_, closeWindow_, about_};
    for (const auto& [command, action] : edit_)
        actions.append(action);
    return actions;
}

QMenuBar* AppCommands::install(QWidget* window)
{
    auto* bar = new QMenuBar(window);
    QMenu* file = bar->addMenu(tr("Filer"));
    file->addActions({newConnection_, openSQLite_, importTablePlus_});
    file->addSeparator();
    file->addAction(connections_);
    file->addSeparator();
    file->addAction(newQuery_);
    file->addSeparator();
    file->addAction(commitChanges_);
    file->addSeparator();
    file->addAction(settings_);
    file->addSeparator();
    file->addActions({closeWindow_, quit_});
    QMenu* editMenu = bar->addMenu(tr("Rediger"));
    for (const auto& [command, action] : edit_) {
        if (command == EditCommands::Command::cut || command == EditCommands::Command::find)
            editMenu->addSeparator();
        editMenu->addAction(action);
    }
    QMenu* database = bar->addMenu(tr("Database"));
    database->addActions({quickOpen_, reload_});
    database->addSeparator();
    database->addActions({rowDetails_, filterRows_});
    database->addSeparator();
    database->addActions({nextTab_, previousTab_, closeTab_});
    QMenu* help = bar->addMenu(tr("Hjælp"));
    help->addActions({website_, support_, privacy_});
    help->addSeparator();
    help->addAction(about_);
    for (QMenu* menu : {file, editMenu, database, help})
        connect(menu, &QMenu::aboutToShow, this, &AppCommands::refresh);
    if (auto* main = qobject_cast<QMainWindow*>(window))
        main->setMenuBar(bar);
    else if (window->layout())
        window->layout()->setMenuBar(bar);
    return bar;
}

Workspace* AppCommands::focusedWorkspace() const
{
    QWidget* window = hooks_.activeWindow();
    return window ? hooks_.workspaceOf(window->window()) : nullptr;
}

WorkspaceView* AppCommands::focusedView() const
{
    QWidget* active = hooks_.activeWindow();
    auto* window = active ? qobject_cast<WorkspaceWindow*>(active->window()) : nullptr;
    return window ? window->view() : nullptr;
}

QWidget* AppCommands::focusWidget() const
{
    QWidget* window = hooks_.activeWindow();
    return window ? window->window()->focusWidget() : nullptr;
}

void AppCommands::refreshEdit()
{
    QWidget* focus = focusWidget();
    for (const auto& [command, action] : edit_)
        action->setEnabled(EditCommands::canRun(command, focus));
}

void AppCommands::follow(Workspace* workspace)
{
    for (const QMetaObject::Connection& c : std::as_const(followConnections_))
        disconnect(c);
    followConnections_.clear();
    followed_ = workspace;
    if (!workspace)
        return;
    auto again = [this] { refresh(); };
    followConnections_ << connect(workspace, &Workspace::stateChanged, this, again)
                       << connect(workspace->tabList(), &TabList::tabsChanged, this, again)
                       << connect(workspace->tabList(), &TabList::selectedTabIDChanged, this, again)
                       << connect(workspace, &QObject::destroyed, this, again);
    if (WorkspaceTab* tab = workspace->tabList()->selectedTab(); tab && tab->table())
        followConnections_ << connect(tab->table(), &TableBrowser::editsChanged, this, again);
}

void AppCommands::refresh()
{
    Workspace* w = focusedWorkspace();
    // Re-followed on every refresh: the selected tab (whose edits are observed) may have changed.
    follow(w);
    const WorkspaceTab* tab = w ? w->tabList()->selectedTab() : nullptr;
    const bool connected = isConnected(w);
    newQuery_->setEnabled(connected);
    quickOpen_->setEnabled(connected);
    reload_->setEnabled(connected);
    rowDetails_->setEnabled(w != nullptr);
    commitChanges_->setEnabled(tab && tab->hasUnsavedEdits());
    closeTab_->setEnabled(tab != nullptr);
    closeWindow_->setEnabled(hooks_.activeWindow() != nullptr);
    refreshEdit();
}

void AppCommands::runCommit()
{
    Workspace* w = focusedWorkspace();
    WorkspaceTab* tab = w ? w->tabList()->selectedTab() : nullptr;
    if (tab && tab->table())
        CommitChangesNotice::shared().post(tab->table());
}

void AppCommands::runFilterRows()
{
    Workspace* w = focusedWorkspace();
    WorkspaceTab* tab = w ? w->tabList()->selectedTab() : nullptr;
    if (tab && tab->table())
        tab->table()->toggleFilters();
}

void AppCommands::runCloseTab()
{
    Workspace* w = focusedWorkspace();
    WorkspaceTab* tab = w ? w->tabList()->selectedTab() : nullptr;
    if (!tab)
        return;
    // Closing a tab would drop a table tab's pending edits or a query's unrun text: asked first.
    TabClosePrompt::closeTab(hooks_.activeWindow(), w, tab);
}

#include "moc_AppCommands.cpp"
