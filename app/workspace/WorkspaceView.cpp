/*
 * Builds the widget of a connection window: a toolbar, and a splitter holding the sidebar, a
 * detail area and the inspector column. showPage() follows the workspace state and puts a prompt,
 * failed, connecting or connected page into the detail area. On the connected page, a production
 * bar, the TabStrip and a screen area sit together, and showTabScreen() keeps a single screen
 * there for the selected tab. The failure notices for query tabs and history are each shown once,
 * guarded by flags that a successful save resets, and the quick open dialog is opened and closed
 * through showQuickOpen_.
 */
#include "workspace/WorkspaceView.h"

#include "browser/TableBrowser.h"
#include "connections/AppModel.h"
#include "connections/ConnectionBadge.h"
#include "connections/ConnectionColors.h"
#include "connections/ConnectionStore.h"
#include "editor/QueryHistory.h"
#include "base/VisibleName.h"
#include "ui/Alert.h"
#include "platform/Icons.h"
#include "ui/Labels.h"
#include "ui/MessageText.h"
#include "ui/ReturnKey.h"
#include "workspace/ConnectionPill.h"
#include "workspace/ContentUnavailable.h"
#include "workspace/ObjectSymbols.h"
#include "workspace/PromptView.h"
#include "workspace/QuickOpenView.h"
#include "workspace/SidebarView.h"
#include "workspace/TabScreens.h"
#include "workspace/TabStrip.h"
#include "workspace/Workspace.h"

#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

namespace {

// The failed page's message is wrapped at this width.
constexpr int failureMessageWidth = 520;

// Adds an action whose tooltip is the help text, set as plain text.
QAction* toolAction(QToolBar* bar, const QIcon& icon, const QString& title, const QString& help)
{
    QAction* action = bar->addAction(icon, title);
    setPlainToolTip(action, help);
    return action;
}

}  // namespace

WorkspaceView::WorkspaceView(Workspace* workspace, ConnectionStore& store, AppModel* app, QWidget* parent)
    : QWidget(parent), workspace_(workspace), store_(store), app_(app)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    toolBar_ = new QToolBar(this);
    toolBar_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toolBar_->setMovable(false);
    toolBar_->addWidget(new ConnectionPill(workspace, toolBar_));
    auto* spacer = new QWidget(toolBar_);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolBar_->addWidget(spacer);
    quickOpen_ = toolAction(toolBar_, desktopIcon(QStringLiteral("edit-find"), QStyle::SP_FileDialogContentsView),
                            tr("Hurtig åbning"), tr("Hurtig åbning (Ctrl+P)"));
    newQuery_ = toolAction(toolBar_, desktopIcon(QStringLiteral("document-new"), QStyle::SP_FileIcon),
                           tr("Ny forespørgsel"), tr("Ny forespørgsel (Ctrl+T)"));
    refresh_ = toolAction(toolBar_, desktopIcon(QStringLiteral("view-refresh"), QStyle::SP_BrowserReload), tr("Opdatér"),
                          tr("Opdatér (Ctrl+R)"));
    inspector_ = toolAction(toolBar_, desktopIcon(QStringLiteral("view-right-new"), QStyle::SP_FileDialogDetailedView),
                            tr("Række-detaljer"), tr("Vis række-detaljer (Ctrl+I)"));
    // Checkable, so the button shows showInspector_; updateActions() keeps the two in step.
    inspector_->setCheckable(true);
    layout->addWidget(toolBar_);

    splitter_ = new QSplitter(Qt::Horizontal, this);
    // No pane can be dragged to zero width; the detail pane at index 1 takes any extra width.
    splitter_->setChildrenCollapsible(false);
    sidebar_ = new SidebarView(workspace, splitter_);
    detail_ = new QWidget(splitter_);
    auto* detailLayout = new QVBoxLayout(detail_);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    inspectorColumn_ = TabScreens::makeInspector(workspace, splitter_);
    // Kept between 240 and 520 pixels wide.
    inspectorColumn_->setMinimumWidth(240);
    inspectorColumn_->setMaximumWidth(520);
    splitter_->addWidget(sidebar_);
    splitter_->addWidget(detail_);
    splitter_->addWidget(inspectorColumn_);
    splitter_->setStretchFactor(1, 1);
    splitter_->setSizes({250, 730, 300});
    layout->addWidget(splitter_, 1);

    connect(quickOpen_, &QAction::triggered, this, [this] { setShowQuickOpen(true); });
    connect(newQuery_, &QAction::triggered, this, [this] { workspace_->newQuery(); });
    connect(refresh_, &QAction::triggered, this, &WorkspaceView::refresh);
    // Goes through setShowInspector() rather than the action's own checked state, so the column
    // and the button change together.
    connect(inspector_, &QAction::triggered, this, [this] { setShowInspector(!showInspector_); });

    connect(workspace, &Workspace::stateChanged, this, &WorkspaceView::showPage);
    connect(workspace->savedQueries(), &SavedQueryTabs::notSaved, this, &WorkspaceView::tellQueriesNotSaved);
    // A successful save re-arms the notice, so the next failure is told again.
    connect(workspace->savedQueries(), &SavedQueryTabs::saved, this, [this] { queriesNoticeGiven_ = false; });
    connect(workspace->savedQueries(), &SavedQueryTabs::notRestored, this,
            [this](const QString& message, const QString& detail) {
                showNotice(this, QStringLiteral("Ovrin"), FileNotice{message, detail});
            });
    // history.json is read once for every window: the first window that sees it read tells
    // why it was set aside (or left unwritten), as the start tells of connections.json.
    connect(workspace->history(), &QueryHistory::entriesChanged, this, &WorkspaceView::tellHistoryNotice);
    // A run's write that failed is told once, until a write succeeds; a file that was not read
    // was told of already.
    connect(workspace->history(), &QueryHistory::saveFinished, this, [this](bool saved, const QString& reason) {
        // A success re-arms the notice. A failure is told only once, and not at all while writes
        // are blocked, since a file that could not be read was told of at load.
        if (saved) {
            historyNoticeGiven_ = false;
        } else if (!historyNoticeGiven_ && workspace_ && !workspace_->history()->writesBlocked()) {
            historyNoticeGiven_ = true;
            historyNotice_ = showNotice(this, tr("Historikken blev ikke gemt"),
                                        tr("Forespørgselshistorikken kunne ikke gemmes. De seneste kørsler er stadig i "
                                           "historikken, men går tabt, når Ovrin lukkes, hvis de ikke kan gemmes inden.")
                                            + QStringLiteral("\n\n") + reason);
        }
    });
    // The window connects with the typed secret all the same; the user learns it was not kept.
    connect(workspace, &Workspace::secretNotSaved, this, [this](const QString& message) {
        showNotice(this, Notice{tr("Ovrin"), message});
    });
    // Also called once now, for a history that was already read before this view connected.
    tellHistoryNotice();
    connect(workspace, &Workspace::stateChanged, this, &WorkspaceView::titleChanged);
    connect(workspace, &Workspace::configChanged, this, &WorkspaceView::titleChanged);
    connect(workspace->catalog(), &Catalog::serverChanged, this, &WorkspaceView::titleChanged);
    connect(workspace, &Workspace::configChanged, this, &WorkspaceView::updateConnected);
    connect(workspace->tabList(), &TabList::tabsChanged, this, &WorkspaceView::watchEdits);
    connect(workspace->tabList(), &TabList::tabsChanged, this, &WorkspaceView::updateConnected);
    connect(workspace->tabList(), &TabList::selectedTabIDChanged, this, &WorkspaceView::showTabScreen);
    // Builds the first page for the current state and sets the actions' enabled state.
    showPage();
    updateActions();
}

QString WorkspaceView::subtitle() const
{
    // Empty unless connected and the catalog has server facts.
    if (!workspace_ || workspace_->state().kind != ConnectionState::Kind::connected || !workspace_->catalog()->server())
        return {};
    const ServerInfo& server = *workspace_->catalog()->server();
    QStringList parts;
    // Only Postgres shows the database, so a subtitle reads like sales · followed by the version.
    if (server.database && workspace_->config().kind == DatabaseKind::postgres)
        parts.append(visibleName(*server.database));
    parts.append(visibleName(server.version));
    return parts.join(QStringLiteral(" · "));
}

QString WorkspaceView::title() const
{
    const QString name = workspace_ ? visibleName(workspace_->config().displayName()) : QString();
    const QString sub = subtitle();
    // The name alone, or the name and subtitle joined by a dash.
    return sub.isEmpty() ? name : name + QStringLiteral(" — ") + sub;
}

bool WorkspaceView::edited() const
{
    if (!workspace_)
        return false;
    // True as soon as any tab holds pending edits.
    for (const WorkspaceTab* tab : workspace_->tabList()->tabs()) {
        if (tab->hasUnsavedEdits())
            return true;
    }
    return false;
}

PromptView* WorkspaceView::promptView() const
{
    // Null unless the current page is a prompt.
    return qobject_cast<PromptView*>(pageWidget_);
}

void WorkspaceView::showPage()
{
    if (!workspace_)
        return;
    const ConnectionState& state = workspace_->state();
    // Any other kind, idle and connecting included, shows the connecting page.
    Page next = Page::connecting;
    switch (state.kind) {
    case ConnectionState::Kind::needs:
        next = Page::prompt;
        break;
    case ConnectionState::Kind::failed:
        next = Page::failed;
        break;
    case ConnectionState::Kind::connected:
        next = Page::connected;
        break;
    default:
        break;
    }
    // A new prompt is a new card (its field empty); the other pages stay while their kind does.
    const bool same = pageWidget_ && next == page_ && next != Page::prompt && next != Page::failed;
    updateActions();
    if (same)
        return;
    page_ = next;
    // Deleting the page deletes every widget on it, so the cached pointers into it are cleared,
    // and tabScreenFor_ is emptied so a new connected page builds its own screen.
    delete pageWidget_;
    productionBar_ = tabDivider_ = screenArea_ = tabScreen_ = nullptr;
    tabStrip_ = nullptr;
    tabScreenFor_.clear();
    switch (next) {
    case Page::prompt:
        pageWidget_ = new PromptView(workspace_, *state.prompt, detail_);
        break;
    case Page::failed:
        pageWidget_ = failedPage();
        break;
    case Page::connecting:
        pageWidget_ = connectingPage();
        break;
    case Page::connected:
        pageWidget_ = connectedPage();
        break;
    }
    detail_->layout()->addWidget(pageWidget_);
    pageWidget_->show();
    // A prompt that has a secret field gets the focus there.
    if (auto* prompt = promptView(); prompt && prompt->secretField())
        prompt->secretField()->setFocus();
}

QWidget* WorkspaceView::failedPage()
{
    auto* page = new QWidget(detail_);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(40, 40, 40, 40);
    layout->setSpacing(16);
    layout->addStretch(1);
    auto* symbol = plainLabel(QString(), page);
    symbol->setPixmap(desktopIcon(QStringLiteral("network-error"), QStyle::SP_MessageBoxCritical, SymbolTint::danger).pixmap(44, 44));
    symbol->setObjectName(QStringLiteral("failureSymbol"));
    symbol->setAlignment(Qt::AlignCenter);
    layout->addWidget(symbol);
    QLabel* heading = titleLabel(tr("Kunne ikke forbinde"), 1.4, page);
    heading->setAlignment(Qt::AlignCenter);
    layout->addWidget(heading);
    // A fixed width lets the wrapped message take the lines it needs, up to the lines past
    // which it scrolls: the page never outgrows its window, whatever the server sent.
    auto* message = new MessageText(noteLabel(QString(), nullptr), failureMessageWidth, 15, page);
    message->label()->setObjectName(QStringLiteral("failureMessage"));
    message->label()->setAlignment(Qt::AlignCenter);
    message->label()->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    message->setFixedWidth(failureMessageWidth);
    // The message is the one carried by the current failed state.
    message->setMessage(workspace_->state().message);
    layout->addWidget(message, 0, Qt::AlignHCenter);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* edit = new QPushButton(tr("Redigér forbindelse…"), page);
    // Return is meant for Retry, so Edit does not become the default when focused.
    edit->setAutoDefault(false);
    auto* retry = new QPushButton(tr("Prøv igen"), page);
    retry->setDefault(true);
    row->addWidget(edit);
    row->addWidget(retry);
    row->addStretch(1);
    layout->addLayout(row);
    layout->addStretch(1);
    connect(edit, &QPushButton::clicked, this, &WorkspaceView::editConnection);
    connect(retry, &QPushButton::clicked, this, &WorkspaceView::retry);
    retry->setFocus();
    // Return anywhere on the page presses Retry.
    pressOnReturn(page, retry);
    return page;
}

QWidget* WorkspaceView::connectingPage()
{
    auto* page = new QWidget(detail_);
    auto* layout = new QVBoxLayout(page);
    layout->setSpacing(14);
    layout->addStretch(1);
    layout->addWidget(new ConnectionBadge(workspace_->config(), 56, page), 0, Qt::AlignHCenter);
    auto* spinner = new QProgressBar(page);
    // A range of 0 to 0 makes the bar a busy indicator with no progress.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedWidth(120);
    spinner->setAccessibleName(tr("Forbinder"));
    layout->addWidget(spinner, 0, Qt::AlignHCenter);
    // A name of one long word is broken and shortened here: whole, it would widen the window.
    QLabel* line = noteLabel(QString(), page);
    line->setText(linesOf(tr("Forbinder til %1…").arg(visibleName(workspace_->config().displayName())), line->font(),
                          failureMessageWidth, 2));
    line->setObjectName(QStringLiteral("connectingText"));
    line->setAlignment(Qt::AlignCenter);
    layout->addWidget(line);
    layout->addStretch(1);
    return page;
}

QWidget* WorkspaceView::connectedPage()
{
    auto* page = new QWidget(detail_);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    productionBar_ = new QWidget(page);
    // A 3-pixel strip in the connection's colour, shown only for production connections.
    productionBar_->setFixedHeight(3);
    productionBar_->setAutoFillBackground(true);
    layout->addWidget(productionBar_);
    tabStrip_ = new TabStrip(workspace_, page);
    layout->addWidget(tabStrip_);
    auto* divider = new QFrame(page);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    tabDivider_ = divider;
    layout->addWidget(divider);
    screenArea_ = new QWidget(page);
    auto* area = new QVBoxLayout(screenArea_);
    area->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(screenArea_, 1);
    // updateConnected() already places the screen; the showTabScreen() after it returns early
    // because the key is unchanged.
    updateConnected();
    showTabScreen();
    return page;
}

void WorkspaceView::updateConnected()
{
    // Works only while the connected page exists.
    if (!productionBar_ || !workspace_)
        return;
    const ConnectionConfig& config = workspace_->config();
    productionBar_->setVisible(config.environment == ConnectionEnvironment::production);
    QPalette bar = productionBar_->palette();
    bar.setColor(QPalette::Window, displayColor(config.color));
    productionBar_->setPalette(bar);
    // The strip and its divider are hidden while there are no tabs.
    const bool tabs = !workspace_->tabList()->tabs().isEmpty();
    tabStrip_->setVisible(tabs);
    tabDivider_->setVisible(tabs);
    showTabScreen();
}

void WorkspaceView::showTabScreen()
{
    if (!screenArea_ || !workspace_)
        return;
    WorkspaceTab* tab = workspace_->tabList()->selectedTab();
    // The screen belongs to one tab: another tab gets a new screen, never a reused one.
    const QString key = tab ? tab->id().toString() : QString();
    if (tabScreen_ && key == tabScreenFor_)
        return;
    // A value still in an editor of the screen that goes is kept as its tab's edit.
    if (WorkspaceTab* previous = tabScreenFor_.isEmpty() ? nullptr : workspace_->tabList()->tab(QUuid(tabScreenFor_));
        previous && previous->table())
        previous->table()->commitOpenEdit();
    // Deleting also works on a null pointer, as on the first call after a new page.
    delete tabScreen_;
    tabScreenFor_ = key;
    if (tab) {
        tabScreen_ = TabScreens::make(tab, workspace_, screenArea_);
    } else {
        auto* empty = new ContentUnavailable(objectIcon(ObjectKind::table), QStringLiteral("tablecells"),
                                             tr("Vælg en tabel"),
                                             tr("Vælg en tabel i sidepanelet, eller skriv SQL i en ny forespørgsel."),
                                             screenArea_);
        // The empty screen's two buttons start a new query or open quick open.
        connect(empty->addButton(tr("Ny forespørgsel"), true), &QPushButton::clicked, this,
                [this] { workspace_->newQuery(); });
        connect(empty->addButton(tr("Hurtig åbning…"), false), &QPushButton::clicked, this,
                [this] { setShowQuickOpen(true); });
        tabScreen_ = empty;
    }
    screenArea_->layout()->addWidget(tabScreen_);
    tabScreen_->show();
}

void WorkspaceView::updateActions()
{
    if (!workspace_)
        return;
    const bool connected = workspace_->state().kind == ConnectionState::Kind::connected;
    // These need a connection; the inspector toggle stays enabled in every state.
    for (QAction* action : {quickOpen_, newQuery_, refresh_})
        action->setEnabled(connected);
    inspector_->setChecked(showInspector_);
    inspectorColumn_->setVisible(showInspector_);
}

// UniqueConnection keeps repeated tabsChanged signals from connecting a browser twice; the title
// is refreshed because an added or closed tab can change edited().
void WorkspaceView::watchEdits()
{
    if (!workspace_)
        return;
    for (WorkspaceTab* tab : workspace_->tabList()->tabs()) {
        if (tab->table())
            connect(tab->table(), &TableBrowser::editsChanged, this, &WorkspaceView::titleChanged, Qt::UniqueConnection);
    }
    emit titleChanged();
}

void WorkspaceView::editConnection()
{
    (app_ ? *app_ : AppModel::shared()).setEditingConnection(store_.connection(workspace_->config().id));
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->inherits("ConnectionsWindow")) {
            top->show();
            top->raise();
            top->activateWindow();
        }
    }
}

void WorkspaceView::retry()
{
    if (!workspace_)
        return;
    // Edits made meanwhile in the connection editor take effect.
    if (const std::optional<ConnectionConfig> stored = store_.connection(workspace_->config().id))
        workspace_->sequence()->setConfig(*stored);
    workspace_->connect();
}

void WorkspaceView::refresh()
{
    if (!workspace_)
        return;
    workspace_->refresh();
}

void WorkspaceView::tellQueriesNotSaved(const QString& reason)
{
    // Told only once, until a save resets the flag.
    if (queriesNoticeGiven_)
        return;
    queriesNoticeGiven_ = true;
    // The reason comes from the system: plain text.
    queriesNotice_ = showNotice(this, tr("Forespørgslerne blev ikke gemt"),
                                tr("Teksterne i forespørgselsfanerne kunne ikke gemmes. De er stadig her i vinduet, "
                                   "men går tabt, hvis vinduet lukkes, før de kan gemmes.")
                                    + QStringLiteral("\n\n") + reason);
}

void WorkspaceView::tellHistoryNotice()
{
    if (!workspace_)
        return;
    // take means only the first window to ask gets the notice; the zero-delay timer shows it after
    // the window appears.
    if (const std::optional<FileNotice> notice = workspace_->history()->takeLoadNotice()) {
        // Once the window is on screen, over it.
        QTimer::singleShot(0, this, [this, notice = *notice] { showNotice(this, QStringLiteral("Ovrin"), notice); });
    }
}

void WorkspaceView::withdrawQueriesNotice()
{
    // Setting the flag holds back further notices until a save succeeds.
    queriesNoticeGiven_ = true;
    if (queriesNotice_)
        queriesNotice_->close();
}

void WorkspaceView::setShowInspector(bool show)
{
    // Unchanged values do nothing, here and in setShowQuickOpen().
    if (show == showInspector_)
        return;
    showInspector_ = show;
    updateActions();
}

void WorkspaceView::setShowQuickOpen(bool show)
{
    if (show == showQuickOpen_)
        return;
    showQuickOpen_ = show;
    updateQuickOpen();
}

void WorkspaceView::updateQuickOpen()
{
    if (!workspace_)
        return;
    if (!showQuickOpen_) {
        // Closing deletes the dialog because of WA_DeleteOnClose.
        if (quickOpenView_)
            quickOpenView_->close();
        return;
    }
    // An open dialog is not opened a second time.
    if (quickOpenView_)
        return;
    quickOpenView_ = new QuickOpenView(workspace_, this);
    quickOpenView_->setAttribute(Qt::WA_DeleteOnClose);
    quickOpenView_->setWindowModality(Qt::WindowModal);
    // However the dialog ends, the flag is reset, so the toolbar or shortcut can open it again.
    connect(quickOpenView_, &QDialog::finished, this, [this] { setShowQuickOpen(false); });
    quickOpenView_->open();
}

#include "moc_WorkspaceView.cpp"
