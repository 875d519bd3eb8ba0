#include "workspace/PendingEditsPrompt.h"

#include "browser/TableBrowser.h"
#include "base/VisibleName.h"
#include "ui/Alert.h"
#include "workspace/Workspace.h"
#include "workspace/TabScreens.h"
#include "workspace/WorkspaceTab.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include <memory>
#include <utility>

namespace {

using Tabs = QList<QPointer<WorkspaceTab>>;

bool saving(const QPointer<WorkspaceTab>& tab)
{
    return tab && tab->table() && tab->table()->changeSaver()->saving();
}

Tabs savingTabs(const Tabs& tabs)
{
    Tabs running;
    for (const QPointer<WorkspaceTab>& tab : tabs) {
        if (saving(tab))
            running.append(tab);
    }
    return running;
}

QStringList tableNames(const Tabs& tabs)
{
    QStringList names;
    for (const QPointer<WorkspaceTab>& tab : tabs) {
        if (tab && tab->table())
            names.append(QStringLiteral("“%1”").arg(visibleName(tab->table()->ref().name)));
    }
    return names;
}

// The tabs that still hold edits, or whose save still runs.
QList<WorkspaceTab*> stillPending(const Tabs& tabs)
{
    QList<WorkspaceTab*> pending;
    for (const QPointer<WorkspaceTab>& tab : tabs) {
        if (saving(tab) || (tab && tab->table() && tab->hasUnsavedEdits()))
            pending.append(tab);
    }
    return pending;
}

// Runs `ended` once, when none of the browsers' saves runs any more: at once when none does.
class SavesEnd {
public:
    static void then(const Tabs& tabs, std::function<void()> ended)
    {
        auto wait = std::make_shared<SavesEnd>();
        wait->ended_ = std::move(ended);
        for (const QPointer<WorkspaceTab>& tab : tabs) {
            if (!saving(tab))
                continue;
            TableBrowser* browser = tab->table();
            wait->browsers_.append(browser);
            const auto check = [wait] { wait->check(); };
            wait->links_.append(QObject::connect(browser, &TableBrowser::savingChanged, check));
            wait->links_.append(QObject::connect(browser, &QObject::destroyed, check));
        }
        wait->check();
    }

private:
    void check()
    {
        if (!ended_)
            return;
        for (const QPointer<TableBrowser>& browser : std::as_const(browsers_)) {
            if (browser && browser->changeSaver()->saving())
                return;
        }
        for (const QMetaObject::Connection& link : std::as_const(links_))
            QObject::disconnect(link);
        std::exchange(ended_, {})();
    }

    QList<QPointer<TableBrowser>> browsers_;
    QList<QMetaObject::Connection> links_;
    std::function<void()> ended_;
};

// What the question about running saves says, as things stand.
QString savingText(const Tabs& tabs)
{
    const Tabs running = savingTabs(tabs);
    bool locked = false;
    for (const QPointer<WorkspaceTab>& tab : running)
        locked = locked || tab->table()->changeSaver()->waitsForLock();
    QString text = QObject::tr("Ændringerne i %1 er ved at blive gemt.").arg(tableNames(running).join(QStringLiteral(", ")));
    if (locked)
        text += QLatin1Char(' ') + QObject::tr("Gemningen venter på en lås, som en anden session holder.");
    return text;
}

// Saves the tabs one after another; stops at the first that fails, and says so.
void saveAll(QPointer<QWidget> parent, Tabs tabs, std::function<void()> proceed)
{
    while (!tabs.isEmpty() && (!tabs.constFirst() || !tabs.constFirst()->hasUnsavedEdits()))
        tabs.removeFirst();
    if (tabs.isEmpty()) {
        proceed();
        return;
    }
    QPointer<WorkspaceTab> first = tabs.takeFirst();
    const QString name = visibleName(first->table()->ref().name);
    // The question box that asked is closing: anything the save asks belongs to the window.
    TabScreens::saver()(first->table(), parent, [parent, tabs, proceed, name](bool saved, const QString& reason) {
        if (saved) {
            saveAll(parent, tabs, proceed);
            return;
        }
        if (!parent)
            return;
        // The database's reason is what lets the user mend the edits.
        QString text = QObject::tr("Ændringerne i “%1” blev ikke gemt. De er der stadig.").arg(name);
        if (!reason.isEmpty())
            text += QStringLiteral("\n\n") + reason;
        showNotice(parent, QObject::tr("Ændringerne blev ikke gemt"), text);
    });
}

void askAboutEdits(QWidget* parent, const Tabs& tabs, std::function<void()> later)
{
    QPointer<QWidget> window(parent);
    Question question{QObject::tr("Ændringer, der ikke er gemt"),
                      QObject::tr("Vil du gemme ændringerne i %1?").arg(tableNames(tabs).join(QStringLiteral(", "))),
                      QObject::tr("Kassér ændringer"), QObject::tr("Gem")};
    question.detail = QObject::tr("Ændringerne går tabt, hvis du ikke gemmer dem.");
    ::ask(parent, question, [=](Answer answer) {
        if (answer == Answer::confirm) {
            for (const QPointer<WorkspaceTab>& tab : tabs) {
                if (tab && tab->table())
                    tab->table()->discardEdits();
            }
            later();
        } else if (answer == Answer::other && window) {
            saveAll(window, tabs, later);
        }
    });
}

// A save that runs is no unsaved edit: the step waits for it, or stops it truly (the engine
// rolls it back), or does not happen. Whatever the saves' outcome, the step is asked about
// again as things then stand: saved tabs hold nothing more, a failed save's edits are asked
// about as edits.
void askAboutSaves(QWidget* parent, const Tabs& tabs, std::function<void()> proceed)
{
    QPointer<QWidget> window(parent);
    auto again = [window, tabs, proceed] {
        QMetaObject::invokeMethod(
            qApp,
            [window, tabs, proceed] {
                if (window)
                    PendingEditsPrompt::ask(window, stillPending(tabs), proceed);
            },
            Qt::QueuedConnection);
    };
    // Set once the question is answered, or moot because the saves ended first.
    auto settled = std::make_shared<bool>(false);
    Question question{QObject::tr("Ændringerne gemmes"), savingText(tabs), QObject::tr("Stop gemningen"),
                      QObject::tr("Vent")};
    question.detail = QObject::tr("Venter du, fortsætter Ovrin, når ændringerne er gemt. Stopper du gemningen, "
                                  "bliver intet gemt, og ændringerne går tabt.");
    QPointer<QMessageBox> box = ::ask(parent, question, [=](Answer answer) {
        if (std::exchange(*settled, true))
            return;
        const Tabs running = savingTabs(tabs);
        if (answer == Answer::other) {
            SavesEnd::then(running, [window, running, again] {
                Tabs unsaved;
                for (const QPointer<WorkspaceTab>& tab : running) {
                    if (tab && tab->hasUnsavedEdits())
                        unsaved.append(tab);
                }
                if (unsaved.isEmpty()) {
                    again();
                    return;
                }
                // A save that failed or was stopped keeps its edits, and the step waits no more.
                if (window)
                    showNotice(window, QObject::tr("Ændringerne blev ikke gemt"),
                               QObject::tr("Ændringerne i %1 blev ikke gemt, så Ovrin fortsætter ikke. De er der stadig.")
                                   .arg(tableNames(unsaved).join(QStringLiteral(", "))));
            });
        } else if (answer == Answer::confirm) {
            for (const QPointer<WorkspaceTab>& tab : std::as_const(running))
                tab->table()->stopSave();
            SavesEnd::then(running, [window, stopped = running, again] {
                Tabs saved;
                for (const QPointer<WorkspaceTab>& tab : stopped) {
                    if (!tab || !tab->table())
                        continue;
                    if (tab->hasUnsavedEdits())
                        tab->table()->discardEdits();
                    else
                        saved.append(tab);
                }
                if (saved.isEmpty() || !window) {
                    again();
                    return;
                }
                // A save whose statements were through before the stop reached it.
                QMessageBox* notice = showNotice(
                    window, QObject::tr("Ændringerne blev gemt"),
                    QObject::tr("Gemningen af ændringerne i %1 blev færdig, før den kunne stoppes: ændringerne er gemt.")
                        .arg(tableNames(saved).join(QStringLiteral(", "))));
                QObject::connect(notice, &QMessageBox::finished, notice, again);
            });
        }
    });
    for (const QPointer<WorkspaceTab>& tab : tabs) {
        if (saving(tab))
            QObject::connect(tab->table(), &TableBrowser::savingChanged, box, [box, tabs] { setAlertMessage(box, savingText(tabs)); });
    }
    // Saves that end while the question is open leave nothing to answer about them.
    SavesEnd::then(tabs, [settled, box, again] {
        if (std::exchange(*settled, true))
            return;
        if (box)
            box->close();
        again();
    });
}

}  // namespace

void PendingEditsPrompt::ask(QWidget* parent, const QList<WorkspaceTab*>& given, std::function<void()> proceed)
{
    if (given.isEmpty()) {
        proceed();
        return;
    }
    const Tabs tabs(given.cbegin(), given.cend());
    for (const QPointer<WorkspaceTab>& tab : tabs) {
        if (saving(tab)) {
            askAboutSaves(parent, tabs, std::move(proceed));
            return;
        }
    }
    // The step may close the window that holds the question: it runs after the click is over.
    auto later = [proceed] { QMetaObject::invokeMethod(qApp, proceed, Qt::QueuedConnection); };
    askAboutEdits(parent, tabs, later);
}
