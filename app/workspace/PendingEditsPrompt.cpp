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

namespace {

QStringList tableNames(const QList<QPointer<WorkspaceTab>>& tabs)
{
    QStringList names;
    for (const QPointer<WorkspaceTab>& tab : tabs) {
        if (tab && tab->table())
            names.append(QStringLiteral("“%1”").arg(visibleName(tab->table()->ref().name)));
    }
    return names;
}

// Saves the tabs one after another; stops at the first that fails, and says so.
void saveAll(QPointer<QWidget> parent, QList<QPointer<WorkspaceTab>> tabs, std::function<void()> proceed)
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

}  // namespace

void PendingEditsPrompt::ask(QWidget* parent, const QList<WorkspaceTab*>& given, std::function<void()> proceed)
{
    if (given.isEmpty()) {
        proceed();
        return;
    }
    QList<QPointer<WorkspaceTab>> tabs(given.cbegin(), given.cend());
    // The step may close the window that holds the question: it runs after the click is over.
    auto later = [proceed] { QMetaObject::invokeMethod(qApp, proceed, Qt::QueuedConnection); };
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
