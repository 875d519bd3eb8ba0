/*
 * Builds the launcher window and carries out the application model's requests in it. The window
 * holds a fixed-width side panel, a search header and a stack that shows either the empty state or
 * a connection list made on first need. Store changes and each search keystroke call rebuild,
 * which hands the list row positions from connectionSectionRows rather than copies of connections.
 * Requests for the new-connection form, the editor and the import arrive queued; each is presented
 * only while the window is visible and, for forms, while no sheet is up, and showEvent and each
 * closing sheet retry them on the next event-loop turn. Deleting closes the connection's workspace
 * windows before the store removes it, and imports are read on a background thread.
 */
#include "shell/ConnectionsWindow.h"

#include "connections/AppModel.h"
#include "connections/ConnectionStore.h"
#include "connections/ConnectionUrl.h"
#include "connections/NameList.h"
#include "connections/TablePlusImport.h"
#include "base/BackgroundPool.h"
#include "base/MainThread.h"
#include "base/VisibleName.h"
#include "platform/FrameRole.h"
#include "shell/BrandPanel.h"
#include "shell/ConnectionEditor.h"
#include "shell/ConnectionList.h"
#include "shell/EmptyConnections.h"
#include "shell/IconLabel.h"
#include "shell/ImportSummary.h"
#include "shell/PasteURLSheet.h"
#include "shell/TablePlusPicker.h"
#include "ui/Alert.h"
#include "platform/Icons.h"
#include "ui/Labels.h"
#include "ui/LineEdit.h"
#include "workspace/WorkspaceWindowGroup.h"

#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Runs a modal dialog that allows one existing file; returns nothing when cancelled or when
// nothing was selected, else the first selected path.
std::optional<QString> pickSQLiteFile(QWidget* parent)
{
    QFileDialog dialog(parent, QObject::tr("Åbn SQLite-database"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setLabelText(QFileDialog::Accept, QObject::tr("Åbn"));
    dialog.setLabelText(QFileDialog::Reject, QObject::tr("Annuller"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().first();
}

// A file or a folder: the client's data folder and its Connections.plist both import.
std::optional<QString> pickTablePlusData(QWidget* parent)
{
    // Starts in the importer's default data folder; an accepted dialog with an empty chosen path
    // counts as cancelled.
    TablePlusPicker dialog(parent, tablePlusDataFolder());
    if (dialog.exec() != QDialog::Accepted || dialog.chosenPath().isEmpty())
        return std::nullopt;
    return dialog.chosenPath();
}

}  // namespace

// The default pickers are the real dialogs and the default clock is the current time; the setters
// replace them.
ConnectionsWindow::ConnectionsWindow(AppModel& app, WorkspaceWindowGroup& workspaces, QWidget* parent)
    : QWidget(parent), app_(app), workspaces_(workspaces), sqlitePicker_(pickSQLiteFile), importPicker_(pickTablePlusData), clock_([] { return QDateTime::currentDateTime(); })
{
    announceAsFrame(this);
    setWindowTitle(QStringLiteral("Ovrin"));
    setMinimumSize(780, 500);
    resize(880, 560);
    // Needed so files dragged onto the window reach dragEnterEvent and dropEvent.
    setAcceptDrops(true);

    auto* root = new QHBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    panel_ = new BrandPanel(this);
    // 280 wide, or as wide as its buttons' texts need in a larger font.
    panel_->setFixedWidth(qMax(280, panel_->sizeHint().width()));
    root->addWidget(panel_);
    // A plain vertical line in the palette's Mid colour between the panel and the content.
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::VLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setForegroundRole(QPalette::Mid);
    root->addWidget(divider);

    auto* content = new QWidget(this);
    content->setMinimumWidth(460);
    content->setAutoFillBackground(true);
    // The Base colour at 60 percent opacity goes into the Window role, the role autoFillBackground
    // paints with.
    QPalette contentPalette = content->palette();
    QColor background = contentPalette.color(QPalette::Base);
    background.setAlphaF(0.6);
    contentPalette.setColor(QPalette::Window, background);
    content->setPalette(contentPalette);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(18, 38, 18, 12);
    header->setSpacing(10);
    auto* magnifier = new IconLabel(desktopSymbol(QStringLiteral("system-search"), QStyle::SP_FileDialogContentsView), 18, content);
    header->addWidget(magnifier);
    search_ = new LineEdit(content);
    search_->setFrame(false);
    search_->setPlaceholderText(tr("Søg i forbindelser"));
    search_->setAccessibleName(tr("Søg i forbindelser"));
    QFont searchFont = search_->font();
    // A quarter larger than the default, e.g. 12 points becomes 15.
    searchFont.setPointSizeF(searchFont.pointSizeF() * 1.25);
    search_->setFont(searchFont);
    header->addWidget(search_, 1);
    add_ = new QToolButton(content);
    add_->setAutoRaise(true);
    add_->setIcon(ownSymbol(QStringLiteral("list-add"), addIcon()));
    add_->setIconSize(QSize(20, 20));
    setPlainToolTip(add_, tr("Ny forbindelse"));
    add_->setAccessibleName(tr("Ny forbindelse"));
    header->addWidget(add_);
    column->addLayout(header);

    // The empty state is the stack's only page until makeList adds the list as a second one.
    stack_ = new QStackedWidget(content);
    empty_ = new EmptyConnections(stack_);
    stack_->addWidget(empty_);
    column->addWidget(stack_, 1);
    root->addWidget(content, 1);

    // The panel, the empty state and the add button all set the same model flags; the forms are
    // presented later, through the model's queued signals.
    auto newConnection = [this] { app_.setShowNewConnection(true); };
    auto importTablePlus = [this] { app_.setShowImport(true); };
    auto openSample = [this] { app_.openSample(); };
    connect(panel_, &BrandPanel::newConnection, this, newConnection);
    connect(panel_, &BrandPanel::openSQLite, this, &ConnectionsWindow::chooseSQLiteFile);
    connect(panel_, &BrandPanel::openSample, this, openSample);
    connect(panel_, &BrandPanel::importTablePlus, this, importTablePlus);
    connect(panel_, &BrandPanel::pasteURL, this, &ConnectionsWindow::showPasteURL);
    connect(empty_, &EmptyConnections::newConnection, this, newConnection);
    connect(empty_, &EmptyConnections::openSample, this, openSample);
    connect(empty_, &EmptyConnections::importTablePlus, this, importTablePlus);
    connect(add_, &QToolButton::clicked, this, newConnection);

    // Each keystroke and each change to the stored connections or groups rebuilds the whole list
    // from the store.
    connect(search_, &QLineEdit::textChanged, this, &ConnectionsWindow::rebuild);
    ConnectionStore& store = app_.store();
    connect(&store, &ConnectionStore::connectionsChanged, this, &ConnectionsWindow::rebuild);
    connect(&store, &ConnectionStore::groupsChanged, this, &ConnectionsWindow::rebuild);
    // Failures reported by the store and the model each show as a notice over this window.
    connect(&store, &ConnectionStore::secretNotSaved, this, &ConnectionsWindow::showFailure);
    connect(&store, &ConnectionStore::secretNotRemoved, this, &ConnectionsWindow::showFailure);
    connect(&app_, &AppModel::storeFailed, this, &ConnectionsWindow::showFailure);
    // Told once the window that the hand-over brings forward is shown.
    connect(
        &app_, &AppModel::handedFilesLeft, this,
        [this](const QString& message) {
            Notice notice{tr("Ikke alle filer blev åbnet"), message};
            notice.icon = QMessageBox::NoIcon;
            showNotice(this, notice);
        },
        Qt::QueuedConnection);

    // While the window is hidden, queued connections wait for it to be shown again.
    connect(&app_, &AppModel::pendingOpenChanged, this, [this] {
        if (isVisible())
            openPending();
    });
    // Requests may arrive while a dialog runs; each is presented once the event loop turns.
    connect(&app_, &AppModel::showNewConnectionChanged, this, &ConnectionsWindow::presentNewConnection,
            Qt::QueuedConnection);
    connect(&app_, &AppModel::editingConnectionChanged, this, &ConnectionsWindow::presentEditor,
            Qt::QueuedConnection);
    connect(&app_, &AppModel::showImportChanged, this, &ConnectionsWindow::presentImport, Qt::QueuedConnection);

    // Picks the first page; with no stored connections no list is made at all.
    rebuild();
}

ConnectionsWindow::~ConnectionsWindow() = default;

void ConnectionsWindow::setClock(std::function<QDateTime()> clock)
{
    clock_ = std::move(clock);
    // Rebuilds at once, so the rows already shown are measured against the new clock.
    rebuild();
}

ConnectionList* ConnectionsWindow::list()
{
    // Made on the first call; every later call returns the same list.
    return list_ ? list_ : makeList();
}

// Adds the list as a stack page and wires its requests. Delete and the row menu look the
// connection up again by id, so a row whose connection has left the store does nothing.
ConnectionList* ConnectionsWindow::makeList()
{
    list_ = new ConnectionList(stack_);
    stack_->addWidget(list_);
    // Where it would have been had it been made with the window: right after the add button.
    setTabOrder(add_, list_);
    connect(list_, &ConnectionList::openRequested, this, &ConnectionsWindow::openConnection);
    connect(list_, &ConnectionList::deleteRequested, this, [this](const QUuid& id) {
        if (const std::optional<ConnectionConfig> config = app_.store().connection(id))
            requestDelete(*config);
    });
    connect(list_, &ConnectionList::rowMenuRequested, this, [this](const QUuid& id, const QPoint& at) {
        if (const std::optional<ConnectionConfig> config = app_.store().connection(id)) {
            QMenu* menu = rowMenu(*config);
            // The menu deletes itself once closed, so each request makes a fresh one.
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(at);
        }
    });
    return list_;
}

bool ConnectionsWindow::showsList() const
{
    // False before the list exists and while the empty state is the current page.
    return list_ && stack_->currentWidget() == list_;
}

QList<ConnectionSection> ConnectionsWindow::sections() const
{
    // Recomputed from the store and the search text on each call, with copies of the connections,
    // unlike the rows that rebuild uses.
    return connectionSections(app_.store().connections(), app_.store().groups(), search_->text());
}

std::optional<QUuid> ConnectionsWindow::selection() const
{
    return list_ ? list_->selection() : std::nullopt;
}

void ConnectionsWindow::rebuild()
{
    // With no connections the empty state shows; a list that was already made still gets its (now
    // empty) sections so it holds no stale rows. A search that matches nothing keeps the list
    // page, with no sections.
    if (app_.store().connections().isEmpty()) {
        stack_->setCurrentWidget(empty_);
        if (!list_)
            return;
    } else {
        stack_->setCurrentWidget(list());
    }
    const ConnectionStore& store = app_.store();
    // The positions in the rows point into this same connections() list, so the list gets both
    // together.
    list_->setSections(store.connections(), connectionSectionRows(store.connections(), store.groups(), search_->text()),
                       clock_());
}

QMenu* ConnectionsWindow::rowMenu(const ConnectionConfig& config)
{
    // Every action but Forbind captures the config by value, so it acts on the connection as it
    // was when the menu opened.
    auto* menu = new QMenu(this);
    const QUuid id = config.id;
    connect(menu->addAction(tr("Forbind")), &QAction::triggered, this, [this, id] { openConnection(id); });
    connect(menu->addAction(tr("Redigér…")), &QAction::triggered, this, [this, config] { editConnection(config); });
    connect(menu->addAction(tr("Dupliker")), &QAction::triggered, this,
            [this, config] { duplicateConnection(config); });
    connect(menu->addAction(tr("Kopiér som URL")), &QAction::triggered, this, [this, config] { copyURL(config); });
    menu->addSeparator();
    connect(menu->addAction(tr("Slet…")), &QAction::triggered, this, [this, config] { requestDelete(config); });
    return menu;
}

void ConnectionsWindow::openConnection(const QUuid& id)
{
    workspaces_.open(id);
}

void ConnectionsWindow::editConnection(const ConnectionConfig& config)
{
    // The editor opens later, in presentEditor, through the queued editingConnectionChanged
    // signal.
    app_.setEditingConnection(config);
}

void ConnectionsWindow::duplicateConnection(const ConnectionConfig& config)
{
    // Only a failure is shown here.
    if (const auto copy = app_.store().duplicate(config.id); !copy.has_value())
        showFailure(copy.error());
}

void ConnectionsWindow::copyURL(const ConnectionConfig& config)
{
    QGuiApplication::clipboard()->setText(connectionURL(config));
}

void ConnectionsWindow::requestDelete(const ConnectionConfig& config)
{
    // The latest request replaces any earlier one; an alert still open for that one is closed, so
    // only one question is up at a time.
    deleting_ = config;
    if (deleteAlert_)
        deleteAlert_->close();
    // Cut as a message cuts a name, so the question mark stays in the title.
    Question question{tr("Slet “%1”?").arg(visibleName(config.displayName(), NameListLimits::maxNameLength)),
                      tr("Forbindelsen og dens gemte adgangskoder fjernes fra Ovrin. Selve databasen røres ikke."),
                      tr("Slet")};
    // The answer may come after the window is gone; the guarded pointer makes the callback do
    // nothing then.
    QPointer<ConnectionsWindow> self(this);
    deleteAlert_ = ask(this, question, [self](Answer answer) {
        if (!self)
            return;
        if (answer == Answer::confirm)
            self->confirmDelete();
        else
            self->cancelDelete();
    });
}

void ConnectionsWindow::confirmDelete()
{
    // Taken and cleared in one step, so a second confirm for the same question finds nothing and
    // returns.
    const std::optional<ConnectionConfig> doomed = std::exchange(deleting_, std::nullopt);
    if (!doomed)
        return;
    // The window goes first, so nothing of it writes secrets or query texts back under an
    // id that no longer exists. Its pending edits are asked about first; a cancel there keeps
    // the connection.
    const QUuid id = doomed->id;
    QPointer<ConnectionsWindow> self = this;
    workspaces_.closeAsking(id, [self, id] {
        if (!self)
            return;
        // Runs only once the workspace windows are closed; a failed removal is shown, and only
        // while this window still exists.
        if (const Expected<void, QString> removed = self->app_.store().remove(id); !removed.has_value())
            self->showFailure(removed.error());
    });
}

void ConnectionsWindow::cancelDelete()
{
    // Forgets the connection only; the store is not touched.
    deleting_.reset();
}

void ConnectionsWindow::addPasted(const ImportedConnection& record)
{
    // A pasted connection goes through the same import as a file; a count of 0 means the store
    // added nothing, which is shown as already existing.
    const Expected<int, QString> added = app_.store().importConnections({record});
    if (!added.has_value())
        showFailure(added.error());
    else if (added.value() == 0)
        setImportResult(tr("Forbindelsen findes allerede."));
}

void ConnectionsWindow::formSaved(const ConnectionConfig& record, bool connect)
{
    // Without connect there is nothing left to do: the editor has already stored the record.
    if (connect)
        openConnection(record.id);
}

void ConnectionsWindow::importFromTablePlus(const QString& path)
{
    // The files are read and parsed off the GUI thread, so the window answers meanwhile; only
    // the newest import's result is used, and only while the window is there.
    const MainThread::Receiver receiver(this, importGeneration_.next());
    // True from here until the result is handled back on the GUI thread.
    importing_ = true;
    BackgroundPool::run([this, receiver, path] {
        // Runs on a pool thread; only the read and the parse happen here, and the store is written
        // later in finishImport on the GUI thread.
        Expected<TablePlusImport, EngineError> read = importTablePlus(path);
        MainThread::post(receiver, [this, read = std::move(read)] {
            importing_ = false;
            finishImport(read);
        });
    });
}

// A read or parse error shows its message alone; a store failure shows its text below a fixed
// line; otherwise a summary sets the number added against the numbers read, skipped and refused.
void ConnectionsWindow::finishImport(const Expected<TablePlusImport, EngineError>& read)
{
    if (!read.has_value()) {
        setImportResult(read.error().message);
        return;
    }
    const TablePlusImport& found = read.value();
    const Expected<int, QString> added = app_.store().importConnections(found.imported);
    if (!added.has_value()) {
        setImportResult(tr("Ingen forbindelser blev importeret.") + QStringLiteral("\n\n") + added.error());
        return;
    }
    // The number added can be below the number read, e.g. 3 added of 5 records read.
    setImportResult(tablePlusImportSummary(added.value(), int(found.imported.size()), found.skipped, found.refused));
}

void ConnectionsWindow::setImportResult(const QString& message)
{
    importResult_ = message;
    // A result that comes while the previous import notice is still open replaces that notice's
    // text instead of stacking a second box.
    if (importAlert_ && importAlert_->isVisible()) {
        setAlertMessage(importAlert_, message);
        return;
    }
    Notice notice{tr("Import fra TablePlus"), message};
    notice.icon = QMessageBox::NoIcon;
    QMessageBox* box = showNotice(this, notice);
    // importResult_ stays set only while this notice is open.
    connect(box, &QMessageBox::finished, this, [this] { importResult_.reset(); });
    importAlert_ = box;
}

void ConnectionsWindow::showFailure(const QString& message)
{
    showNotice(this, Notice{tr("Ovrin"), message});
}

void ConnectionsWindow::openPending()
{
    const QList<QUuid> ids = app_.pendingOpen();
    // With nothing queued the model is not written.
    if (ids.isEmpty())
        return;
    for (const QUuid& id : ids)
        openConnection(id);
    // The queue is cleared only after every id in it has been opened.
    app_.setPendingOpen({});
}

void ConnectionsWindow::dropFiles(const QList<QUrl>& urls)
{
    for (const QUrl& url : urls) {
        // Only files that exist: a drop never makes a database file appear.
        if (url.isLocalFile() && QFileInfo::exists(url.toLocalFile()))
            app_.openSQLite(url.toLocalFile());
    }
}

void ConnectionsWindow::showPasteURL()
{
    // One paste sheet at a time: a second request raises the open one.
    if (pasteSheet_ && pasteSheet_->isVisible()) {
        pasteSheet_->raise();
        return;
    }
    // The sheet starts with the text that was left in it when it last closed.
    pasteSheet_ = new PasteURLSheet(
        pasteURL_, [this](const ImportedConnection& record) { addPasted(record); }, this);
    pasteSheet_->setAttribute(Qt::WA_DeleteOnClose);
    PasteURLSheet* sheet = pasteSheet_;
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        // Keeps the typed text for the next opening, then retries the form requests that waited
        // for this sheet.
        pasteURL_ = sheet->text();
        presentWaitingRequests();
    });
    // open() shows the sheet window-modal and returns at once, unlike exec().
    pasteSheet_->open();
}

void ConnectionsWindow::chooseSQLiteFile()
{
    // A cancelled picker opens nothing.
    if (const std::optional<QString> path = sqlitePicker_(this))
        app_.openSQLite(*path);
}

void ConnectionsWindow::presentNewConnection()
{
    // A request made while the window is closed waits until it is shown; one made while
    // another sheet is up waits until that sheet closes.
    if (!isVisible())
        return;
    // The model flag is the request itself; it stays set while another sheet is up, so
    // presentWaitingRequests finds it later.
    if (!app_.showNewConnection() || sheetShown())
        return;
    // An empty config marked as new; closing the form clears the flag, whether it was saved or
    // cancelled.
    presentForm(ConnectionConfig(), true, [this] { app_.setShowNewConnection(false); });
}

void ConnectionsWindow::presentEditor()
{
    if (!isVisible())
        return;
    if (!app_.editingConnection() || sheetShown())
        return;
    // The id is kept because the record in the model may be replaced while the sheet is up.
    const QUuid id = app_.editingConnection()->id;
    presentForm(*app_.editingConnection(), false, [this, id] {
        // A request for another connection made meanwhile is the next sheet; one for this
        // connection (its record stamped since) was this sheet.
        if (app_.editingConnection() && app_.editingConnection()->id == id)
            app_.setEditingConnection(std::nullopt);
    });
}

void ConnectionsWindow::presentForm(const ConnectionConfig& config, bool isNew, std::function<void()> closed)
{
    // The editor stores the record through the store and reports back through formSaved.
    auto* editor = new ConnectionEditor(
        config, isNew, app_.store(),
        [this](const ConnectionConfig& record, bool connectNow) { formSaved(record, connectNow); }, this);
    // Deleted on close; editor_ is a QPointer, so afterwards it reads null.
    editor->setAttribute(Qt::WA_DeleteOnClose);
    // The sheet closes once saved, so a secret the keychain refused is told here.
    connect(&editor->model(), &ConnectionFormModel::secretNotSaved, this, &ConnectionsWindow::showFailure);
    // The request is cleared before the waiting requests are retried, so the same request is not
    // presented a second time.
    connect(editor, &QDialog::finished, this, [this, closed = std::move(closed)] {
        closed();
        presentWaitingRequests();
    });
    editor_ = editor;
    editor->open();
}

bool ConnectionsWindow::sheetShown() const
{
    // Only visible sheets count, so a closed sheet that has not been deleted yet does not block
    // the next one.
    return (editor_ && editor_->isVisible()) || (pasteSheet_ && pasteSheet_->isVisible());
}

void ConnectionsWindow::presentWaitingRequests()
{
    // The requests that came while a sheet was up: each is the flag or record still set,
    // which a second identical request would not announce again.
    QTimer::singleShot(0, this, [this] {
        // The new-connection form is tried first; if it opens, the editor request keeps waiting
        // behind it.
        presentNewConnection();
        presentEditor();
    });
}

// Not held back by an open sheet; the picker runs modally inside this call.
void ConnectionsWindow::presentImport()
{
    if (!isVisible())
        return;
    if (!app_.showImport())
        return;
    const std::optional<QString> path = importPicker_(this);
    // Cleared whether or not a path was chosen, so a cancelled picker is not shown again.
    app_.setShowImport(false);
    if (path)
        importFromTablePlus(*path);
}

void ConnectionsWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Requests made while the window was closed (or not yet made) are carried out now.
    QTimer::singleShot(0, this, [this] {
        openPending();
        presentNewConnection();
        presentEditor();
        presentImport();
    });
}

void ConnectionsWindow::dragEnterEvent(QDragEnterEvent* event)
{
    // Any drag that carries URLs is accepted; dropFiles then skips those that are not local or do
    // not exist.
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void ConnectionsWindow::dropEvent(QDropEvent* event)
{
    dropFiles(event->mimeData()->urls());
    // Accepted even when no URL led to a file being opened.
    event->acceptProposedAction();
}

#include "moc_ConnectionsWindow.cpp"
