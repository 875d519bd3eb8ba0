#include "shell/OvrinApplication.h"

#include "connections/AppModel.h"
#include "base/BackgroundPool.h"
#include "base/VisibleName.h"
#include "platform/FileArguments.h"
#include "platform/Settings.h"
#include "platform/WindowFrames.h"
#include "shell/AppCommands.h"
#include "shell/AppMark.h"
#include "shell/ConnectionsWindow.h"
#include "shell/SettingsWindow.h"
#include "shell/SingleInstance.h"
#include "shell/TerminationSignals.h"
#include "ui/Alert.h"
#include "workspace/WorkspaceWindowGroup.h"

#include <QApplication>
#include <QFileOpenEvent>
#include <QMessageBox>
#include <QPointer>
#include <QSettings>
#include <QTabWidget>
#include <QTimer>

#include <ovrin/engine.h>

#include <malloc.h>

OvrinApplication::OvrinApplication(QObject* parent)
    : QObject(parent), instance_(std::make_unique<SingleInstance>(SingleInstance::defaultSocketPath(), ConnectionStore::directory()))
{
}

OvrinApplication::~OvrinApplication()
{
    // A launch that handed its files over never touched the store or any window.
    if (!window_)
        return;
    // Workspace windows end their work (and write what they keep) before the connections
    // are shut down behind them.
    WorkspaceWindowGroup& workspaces = WorkspaceWindowGroup::shared();
    for (const QUuid& id : workspaces.openIds())
        workspaces.close(id);
}

bool OvrinApplication::startOrHandOver(const QStringList& arguments, const QString& workingDirectory)
{
    const QStringList files = fileArguments(arguments.mid(1), workingDirectory);
    if (instance_->handOverOrListen(files))
        return true;
    if (instance_->dataFolderInUse()) {
        // Two instances writing one data folder would lose each other's connections.
        // No window yet: it waits here, over the whole application.
        QMessageBox* box = makeAlert(nullptr, QStringLiteral("Ovrin"),
                                     tr("Ovrin kører allerede i en anden session og bruger den samme datamappe (%1). "
                                        "Afslut Ovrin dér, før du starter det her.")
                                         .arg(visibleName(ConnectionStore::directory())));
        addOkButton(box);
        box->exec();
        return true;
    }
    if (!instance_->lockRefusal().isEmpty()) {
        QMessageBox* box = makeAlert(nullptr, QStringLiteral("Ovrin"), instance_->lockRefusal());
        addOkButton(box);
        box->exec();
        return true;
    }

    // Without the socket no later launch could bring a window back: then the last window
    // closed ends the process as usual.
    QApplication::setQuitOnLastWindowClosed(!instance_->isListening());
    connect(instance_.get(), &SingleInstance::activated, this, &OvrinApplication::activate);
    // A logout or a shutdown ends the application as "Afslut" does: the workspace windows close
    // once their query tabs are written (asking about what cannot be kept), then the event loop
    // ends.
    terminate_ = std::make_unique<TerminationSignals>();
    connect(
        terminate_.get(), &TerminationSignals::received, this, [] {
            WorkspaceWindowGroup::shared().closeAllAsking(
                [] { QMetaObject::invokeMethod(qApp, &QApplication::quit, Qt::QueuedConnection); });
        },
        Qt::QueuedConnection);
    qApp->installEventFilter(this);

    AppMark::prepareMark();
    WindowFrames::setStore(Settings::openApplicationStore(this));
    window_ = std::make_unique<ConnectionsWindow>(AppModel::shared(), WorkspaceWindowGroup::shared());
    WindowFrames::track(window_.get(), QStringLiteral("connections"));
    AppCommands& commands = AppCommands::shared();
    AppCommands::Hooks hooks;
    hooks.showConnections = [this] { activate({}); };
    hooks.chooseSQLiteFile = [this] { window_->chooseSQLiteFile(); };
    hooks.showSettings = [this] { showSettings(); };
    hooks.showAbout = [this] { showSettings(SettingsWindow::aboutPage); };
    commands.setHooks(hooks);
    commands.install(window_.get());
    connect(&WorkspaceWindowGroup::shared(), &WorkspaceWindowGroup::windowOpened, this,
            [](const QUuid&, QWidget* window) {
                AppCommands::shared().install(window);
                // A workspace needs the engine: its libraries load now, off this thread, before
                // the editor asks the GUI thread for statements (any engine call opens them
                // where they are loaded lazily; freeing nothing does nothing else). The
                // connections window alone never loads them.
                BackgroundPool::run([] { engine_string_free(nullptr); });
            });
    activate(files);

    // The notices of the files set aside, one after the other.
    QList<FileNotice> notices;
    for (const std::optional<FileNotice>& notice : {Settings::takeSetAsideNotice(), ConnectionStore::shared().takeLoadNotice()})
        if (notice)
            notices.append(*notice);
    if (!notices.isEmpty())
        QTimer::singleShot(0, window_.get(), [this, notices] { showFileNotices(notices); });
    return false;
}

void OvrinApplication::showFileNotices(QList<FileNotice> notices)
{
    if (notices.isEmpty() || !window_)
        return;
    QMessageBox* box = showNotice(window_.get(), QStringLiteral("Ovrin"), notices.takeFirst());
    if (!notices.isEmpty())
        connect(box, &QMessageBox::finished, this, [this, notices] { showFileNotices(notices); });
}

void OvrinApplication::activate(const QStringList& files)
{
    AppModel::shared().openHandedFiles(files);
    window_->show();
    window_->raise();
    window_->activateWindow();
}

bool OvrinApplication::eventFilter(QObject* watched, QEvent* event)
{
    if (!firstFrameSeen_ && window_ && watched == window_.get() && event->type() == QEvent::Paint) {
        firstFrameSeen_ = true;
        // The window icon's sizes are drawn off the GUI thread after the first frame and
        // set once the repaint the window's activation asks for (its focus frame) is out.
        // Start-up's transient allocations (font configuration, the drawn icons, the
        // threads' arenas) are then handed back.
        AppMark::drawIcon([window = QPointer<QWidget>(window_.get())](const QIcon& icon) {
            if (window)
                window->setWindowIcon(icon);
            malloc_trim(0);
        });
    }
    if (watched == qApp && event->type() == QEvent::FileOpen) {
        const auto* open = static_cast<QFileOpenEvent*>(event);
        const QStringList files = fileArguments({open->file()}, QString());
        if (!files.isEmpty())
            activate(files);
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void OvrinApplication::showSettings(int page)
{
    if (!settings_) {
        settings_ = new SettingsWindow(Settings::shared(), ConnectionStore::directory() + QStringLiteral("/history.json"));
        settings_->setAttribute(Qt::WA_DeleteOnClose);
        WindowFrames::track(settings_, QStringLiteral("settings"));
        AppCommands::shared().install(settings_);
    }
    if (page >= 0)
        settings_->tabs()->setCurrentIndex(page);
    settings_->show();
    settings_->raise();
    settings_->activateWindow();
}

#include "moc_OvrinApplication.cpp"
