/*
 * Builds the sidebar panel: a filter field, database and schema pickers, the objects' tree with a
 * spinner and an empty-schema label stacked in the same grid cell, and a footer with the
 * connection's status. The constructor first makes the widgets, then wires the catalog's and
 * workspace's signals to rebuild and the update methods, then fills everything once. rebuild
 * refills the model and restores the selection from selection_, an object id. A row selected by
 * the user opens its object, while selectRow raises selectingByCode_ so that moves made by code
 * open nothing. The event filter and the click and double-click handlers share pressedOnSelection_
 * and clickOpenedFunction_ to tell one gesture from the next.
 */
#include "workspace/SidebarView.h"

#include "browser/TableBrowser.h"
#include "base/Utf8Text.h"
#include "base/VisibleName.h"
#include "ui/ElidedLabel.h"
#include "platform/Icons.h"
#include "ui/Labels.h"
#include "ui/LineEdit.h"
#include "platform/StatusColors.h"
#include "workspace/ColorDot.h"
#include "workspace/PendingEditsPrompt.h"
#include "workspace/SidebarMenu.h"
#include "workspace/SidebarModel.h"
#include "workspace/Workspace.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QScopedValueRollback>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

// Placeholder-text colour, used as the idle ink for the status dot.
QColor secondary(const QWidget* widget)
{
    return widget->palette().color(QPalette::PlaceholderText);
}

}  // namespace

SidebarView::SidebarView(Workspace* workspace, QWidget* parent)
    : QWidget(parent), workspace_(workspace)
{
    setMinimumWidth(200);
    setMaximumWidth(420);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(makeFilter());
    layout->addWidget(makePickers());
    layout->addWidget(makeList(), 1);
    layout->addLayout(makeFooter());

    // Signals cover later changes only, so the initial rebuild and updates fill the widgets once;
    // connecting needs filter_, list_'s selection model and the pickers already built.
    connectCatalog();
    connectList();
    rebuild();
    updatePickers();
    updateFooter();
}

QLayout* SidebarView::makeFilter()
{
    filter_ = new LineEdit(this);
    filter_->setPlaceholderText(tr("Filtrér tabeller"));
    filter_->setAccessibleName(tr("Filtrér tabeller"));
    filter_->setClearButtonEnabled(true);
    // Set before connectCatalog wires textChanged, so this first text is not sent back to the
    // catalog.
    filter_->setText(workspace_->catalog()->sidebarFilter());
    auto* filterBox = new QVBoxLayout;
    filterBox->setContentsMargins(10, 8, 10, 4);
    filterBox->addWidget(filter_);
    return filterBox;
}

// The database and schema pickers, shown only when there is more than one to pick from.
QWidget* SidebarView::makePickers()
{
    pickers_ = new QWidget(this);
    auto* pickerLayout = new QVBoxLayout(pickers_);
    pickerLayout->setContentsMargins(10, 6, 10, 4);
    pickerLayout->setSpacing(6);
    databases_ = new SidebarMenu(desktopIcon(QStringLiteral("drive-harddisk"), QStyle::SP_DriveHDIcon),
                                 QStringLiteral("cylinder"), tr("Database"), pickers_);
    schemas_ = new SidebarMenu(desktopIcon(QStringLiteral("folder"), QStyle::SP_DirIcon), QStringLiteral("folder"),
                               tr("Skema"), pickers_);
    pickerLayout->addWidget(databases_);
    pickerLayout->addWidget(schemas_);
    return pickers_;
}

// The objects' list, with the spinner and the empty schema's text over it.
QWidget* SidebarView::makeList()
{
    auto* listArea = new QWidget(this);
    auto* grid = new QGridLayout(listArea);
    grid->setContentsMargins(0, 0, 0, 0);
    model_ = new SidebarModel(workspace_->catalog(), this);
    list_ = new QTreeView(listArea);
    list_->setModel(model_);
    list_->setHeaderHidden(true);
    // Works with the model's fixed rowSize, so the view measures one row only.
    list_->setUniformRowHeights(true);
    list_->setRootIsDecorated(false);
    // Sections cannot be collapsed; rebuild calls expandAll so every section stays open.
    list_->setItemsExpandable(false);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setTextElideMode(Qt::ElideMiddle);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    // A right click only shows the row's menu: selecting the row would open it.
    list_->viewport()->installEventFilter(this);
    list_->setAccessibleName(tr("Objekter"));
    list_->header()->setStretchLastSection(false);
    list_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    list_->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    grid->addWidget(list_, 0, 0);
    spinner_ = new QProgressBar(listArea);
    // A 0..0 range makes the bar a busy indicator rather than a progress bar.
    spinner_->setRange(0, 0);
    spinner_->setMaximumWidth(80);
    spinner_->setTextVisible(false);
    spinner_->setAccessibleName(tr("Henter objekter"));
    grid->addWidget(spinner_, 0, 0, Qt::AlignCenter);
    empty_ = plainLabel(tr("Ingen tabeller i dette skema"), listArea);
    empty_->setForegroundRole(QPalette::PlaceholderText);
    // The label sits over the list in the same cell, so clicks must pass through it to the list.
    empty_->setAttribute(Qt::WA_TransparentForMouseEvents);
    grid->addWidget(empty_, 0, 0, Qt::AlignCenter);
    return listArea;
}

// The connection's status: a dot in its colour and the server's version or state.
QLayout* SidebarView::makeFooter()
{
    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(12, 8, 12, 8);
    footer->setSpacing(8);
    // Starts grey; updateFooter gives it the state's colour.
    dot_ = new ColorDot(7, secondary(this), this);
    footer->addWidget(dot_);
    status_ = new ElidedLabel(QString(), Qt::ElideMiddle, this);
    status_->setForegroundRole(QPalette::PlaceholderText);
    QFont small = status_->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    status_->setFont(small);
    footer->addWidget(status_, 1);
    return footer;
}

// The filter, the pickers and the overlay follow the catalog and the connection.
void SidebarView::connectCatalog()
{
    Workspace* workspace = workspace_;
    Catalog* catalog = workspace->catalog();
    // Typing changes the catalog's filter; the catalog's change signal comes back here.
    connect(filter_, &QLineEdit::textChanged, catalog, &Catalog::setSidebarFilter);
    connect(catalog, &Catalog::sidebarFilterChanged, this, [this] {
        // The text is only set when it differs, which stops the echo of the user's own typing from
        // resetting the field and its cursor.
        if (filter_->text() != workspace_->catalog()->sidebarFilter())
            filter_->setText(workspace_->catalog()->sidebarFilter());
        rebuild();
    });
    connect(catalog, &Catalog::objectsChanged, this, &SidebarView::rebuild);
    connect(catalog, &Catalog::objectsErrorChanged, this, &SidebarView::rebuild);
    connect(catalog, &Catalog::objectsLoadingChanged, this, &SidebarView::updateOverlay);
    // The pickers, the footer and the overlay all depend on both the connection's state and its
    // configuration.
    for (auto changed : {&Workspace::stateChanged, &Workspace::configChanged}) {
        connect(workspace, changed, this, &SidebarView::updatePickers);
        connect(workspace, changed, this, &SidebarView::updateFooter);
        connect(workspace, changed, this, &SidebarView::updateOverlay);
    }
    connect(catalog, &Catalog::serverChanged, this, &SidebarView::updatePickers);
    connect(catalog, &Catalog::serverChanged, this, &SidebarView::updateFooter);
    connect(catalog, &Catalog::serverChanged, this, &SidebarView::updateOverlay);
    for (auto changed : {&Catalog::databasesChanged, &Catalog::schemasChanged, &Catalog::currentSchemaChanged})
        connect(catalog, changed, this, &SidebarView::updatePickers);
    connect(workspace->tabList(), &TabList::selectedTabIDChanged, this, &SidebarView::followSelectedTab);
    // A row of the schema shown before names nothing in the new one.
    connect(catalog, &Catalog::currentSchemaChanged, this, [this] { selection_.reset(); });
    connect(databases_, &SidebarMenu::picked, this, &SidebarView::confirmDatabase);
    // Choosing a schema makes it current and then reloads the object list for it.
    connect(schemas_, &SidebarMenu::picked, this, [this](const QString& schema) {
        workspace_->catalog()->setCurrentSchema(schema);
        reloadObjects();
    });
}

// What a click, a double click and a right click on a row open.
void SidebarView::connectList()
{
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &SidebarView::rowSelected);
    // Double clicking opens the object with true, unlike the single click's false.
    connect(list_, &QTreeView::doubleClicked, this, [this](const QModelIndex& index) {
        const DBObject* object = model_->object(index);
        if (!object)
            return;
        // A function opens in a tab of its own at the click already; the double click that
        // finishes the same gesture opens no second one.
        const bool sameGesture = object->kind == ObjectKind::function && clickOpenedFunction_ == object->id()
            && clickOpenedAt_.isValid() && clickOpenedAt_.elapsed() <= 2 * QApplication::doubleClickInterval();
        // Cleared every time, so a later double click on the same function opens it.
        clickOpenedFunction_.reset();
        if (!sameGesture)
            workspace_->openTable(*object, true);
    });
    connect(list_, &QTreeView::clicked, this, [this](const QModelIndex& index) {
        const DBObject* object = model_->object(index);
        // Only true when the press landed on a row that was already selected (recorded by
        // eventFilter); a click that selects a row opens it through rowSelected instead.
        const bool wasSelected = object && pressedOnSelection_ == object->id();
        pressedOnSelection_.reset();
        // A function's row opens a new definition tab; only a click that selects it does so.
        if (wasSelected && object->kind != ObjectKind::function)
            workspace_->openTable(*object, false);
    });
    connect(list_, &QTreeView::customContextMenuRequested, this, [this](const QPoint& at) {
        // menuFor gives nothing for section headers, the error row or empty space; the menu
        // deletes itself once closed.
        if (QMenu* menu = menuFor(list_->indexAt(at), this)) {
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(list_->viewport()->mapToGlobal(at));
        }
    });
}

void SidebarView::rebuild()
{
    // The model reset drops the selection, so selectRow runs after expandAll to find the same
    // object again by id.
    model_->rebuild();
    list_->expandAll();
    selectRow(selection_);
    updateOverlay();
}

void SidebarView::updatePickers()
{
    if (!workspace_)
        return;
    const bool connected = workspace_->state().kind == ConnectionState::Kind::connected;
    // The database picker is only for PostgreSQL, and only when at least two databases are listed.
    const bool manyDatabases =
        workspace_->config().kind == DatabaseKind::postgres && workspace_->catalog()->databases().size() >= 2;
    const QString database =
        workspace_->catalog()->server() ? workspace_->catalog()->server()->database.value_or(QString()) : QString();
    // Choices are refreshed even while hidden, so they are current the moment the pickers appear.
    databases_->setChoices(database, workspace_->catalog()->databases());
    schemas_->setChoices(workspace_->catalog()->currentSchema(), workspace_->catalog()->schemas());
    databases_->setVisible(connected && manyDatabases);
    schemas_->setVisible(connected && workspace_->catalog()->schemas().size() >= 2);
    // isVisibleTo asks about each picker's own state under pickers_, whether or not pickers_ is
    // shown now; the container hides when both pickers are hidden.
    pickers_->setVisible(databases_->isVisibleTo(pickers_) || schemas_->isVisibleTo(pickers_));
}

void SidebarView::updateOverlay()
{
    if (!workspace_)
        return;
    const bool none = workspace_->catalog()->objects().isEmpty();
    // The spinner shows only while a load runs with nothing listed yet; a reload over existing
    // objects leaves the list in view.
    const bool loading = workspace_->catalog()->objectsLoading() && none;
    spinner_->setVisible(loading);
    // The empty text needs a connection and no error: an error has its own row in the model.
    empty_->setVisible(!loading && none && workspace_->state().kind == ConnectionState::Kind::connected && !workspace_->catalog()->objectsError());
}

QString SidebarView::statusText() const
{
    switch (workspace_->state().kind) {
    case ConnectionState::Kind::connecting:
        return tr("Forbinder…");
    case ConnectionState::Kind::connected:
        // The server's version string when known; otherwise the name of the configured database
        // kind.
        if (workspace_->catalog()->server())
            return visibleName(workspace_->catalog()->server()->version);
        return workspace_->config().kind == DatabaseKind::sqlite ? QStringLiteral("SQLite")
                                                                 : QStringLiteral("PostgreSQL");
    default:
        return tr("Ikke forbundet");
    }
}

QColor SidebarView::statusColor() const
{
    switch (workspace_->state().kind) {
    case ConnectionState::Kind::connected:
        return statusMarkColor(StatusColor::success, palette());
    case ConnectionState::Kind::connecting:
        return statusMarkColor(StatusColor::pending, palette());
    default:
        return secondary(this);
    }
}

void SidebarView::updateFooter()
{
    if (!workspace_)
        return;
    status_->setText(statusText());
    dot_->setColor(statusColor());
}

void SidebarView::followSelectedTab()
{
    // Nothing changes while no tab is selected or the selected tab shows no table: the current
    // selection stays.
    if (!workspace_ || !workspace_->tabList()->selectedTabID())
        return;
    WorkspaceTab* tab = workspace_->tabList()->tab(*workspace_->tabList()->selectedTabID());
    if (!tab || !tab->table())
        return;
    const TableRef& ref = tab->table()->ref();
    std::optional<QString> found;
    // A table of another schema is not in this list, however its name reads.
    if (ref.schema == workspace_->catalog()->currentSchema()) {
        for (const DBObject& object : workspace_->catalog()->objects()) {
            if (object.name == ref.name && object.kind == ref.kind) {
                found = object.id();
                break;
            }
        }
    }
    // Set even when nothing is found, so a tab without a matching row clears the selection.
    selection_ = found;
    selectRow(found);
}

void SidebarView::selectRow(const std::optional<QString>& id)
{
    // Moving the selection to follow the model opens nothing.
    const QScopedValueRollback<bool> quiet(selectingByCode_, true);
    const QModelIndex index = id ? model_->indexOf(*id) : QModelIndex();
    if (index.isValid()) {
        // The whole row is selected and made current, then scrolled into view.
        list_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        list_->scrollTo(index);
    } else {
        list_->selectionModel()->clearSelection();
    }
}

void SidebarView::rowSelected()
{
    // Moves made by selectRow, and any after the workspace is gone, open nothing.
    if (selectingByCode_ || !workspace_)
        return;
    const QModelIndexList rows = list_->selectionModel()->selectedRows();
    const DBObject* object = rows.isEmpty() ? nullptr : model_->object(rows.constFirst());
    if (!object)
        return;
    selection_ = object->id();
    // Opens the catalog's copy of the object with this id; if it is no longer loaded, nothing
    // opens.
    for (const DBObject& loaded : workspace_->catalog()->objects()) {
        if (loaded.id() == *selection_) {
            if (loaded.kind == ObjectKind::function) {
                // Records which function opened and when, for the double-click handler's time
                // window.
                clickOpenedFunction_ = loaded.id();
                clickOpenedAt_.start();
            }
            workspace_->openTable(loaded, false);
            return;
        }
    }
}

bool SidebarView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == list_->viewport()) {
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            const auto* press = static_cast<QMouseEvent*>(event);
            // Right-button presses, releases and double clicks are swallowed so they never change
            // the selection.
            if (press->button() == Qt::RightButton)
                return true;
            const QModelIndex at = list_->indexAt(press->position().toPoint());
            const DBObject* object = model_->object(at);
            pressedOnSelection_.reset();
            // The filter sees the press before the view does, so isRowSelected still reports the
            // selection from before this click.
            if (object && press->button() == Qt::LeftButton && list_->selectionModel()->isRowSelected(at.row(), at.parent()))
                pressedOnSelection_ = object->id();
            break;
        }
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
            if (static_cast<QMouseEvent*>(event)->button() == Qt::RightButton)
                return true;
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

QMenu* SidebarView::menuFor(const QModelIndex& index, QWidget* parent)
{
    const DBObject* found = model_->object(index);
    if (!found)
        return nullptr;
    // Copied, so the actions keep their object after a rebuild replaces the model's rows.
    const DBObject object = *found;
    auto* menu = new QMenu(parent);
    menu->addAction(tr("Åbn"), this, [this, object] { workspace_->openTable(object, true); });
    if (object.kind != ObjectKind::function) {
        QAction* query = menu->addAction(tr("Forespørg (SELECT)"), this, [this, object] { workspace_->queryTable(object); });
        // A name holding bytes that are not UTF-8 cannot be written in SQL.
        query->setEnabled(writtenName(object.name).has_value());
    }
    menu->addAction(tr("Kopiér navn"), this, [object] { QApplication::clipboard()->setText(readableText(object.name)); });
    menu->addSeparator();
    // Reloads the object list; the list then follows through the catalog's signals.
    menu->addAction(tr("Opdatér listen"), this, &SidebarView::reloadObjects);
    return menu;
}

void SidebarView::confirmDatabase(const QString& name)
{
    if (!workspace_)
        return;
    // Guarded, because the prompt may run its callback after the workspace has gone.
    QPointer<Workspace> workspace = workspace_;
    // Choosing the shown database again switches nothing and needs no question.
    const QString current = workspace_->catalog()->server() ? workspace_->catalog()->server()->database.value_or(QString()) : QString();
    // Pending edits are only gathered when the choice really switches databases, so an empty list
    // goes to the prompt otherwise.
    const QList<WorkspaceTab*> pending =
        name == current ? QList<WorkspaceTab*>()
                        : workspace_->tabList()->pendingEditsIn(TabList::EditDroppingStep::switchDatabase);
    PendingEditsPrompt::ask(window(), pending, [workspace, name] {
        if (workspace)
            workspace->selectDatabase(name);
    });
}

void SidebarView::reloadObjects()
{
    // Does nothing once the workspace is gone.
    if (workspace_)
        workspace_->catalog()->loadObjects();
}

#include "moc_SidebarView.cpp"
