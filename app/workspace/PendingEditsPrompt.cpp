#include "workspace/PendingEditsPrompt.h"

#include "browser/TableBrowser.h"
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
            names.append(QStringLiteral("“%1”").arg(tab->table()->ref().name));
    }
    return names;
}

// Saves the tabs one after another; stops at the first that fails.
void saveAll(QList<QPointer<WorkspaceTab>> tabs, std::function<void()> proceed)
{
    while (!tabs.isEmpty() && (!tabs.constFirst() || !tabs.constFirst()->hasUnsavedEdits()))
        tabs.removeFirst();
    if (tabs.isEmpty()) {
        proceed();
        return;
    }
    QPointer<WorkspaceTab> first = tabs.takeFirst();
    TabScreens::saver()(first->table(), [tabs, proceed](bool saved) {
        if (saved)
            saveAll(tabs, proceed);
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
    auto* box = new QMessageBox(parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    box->setTextFormat(Qt::PlainText);
    box->setWindowTitle(QObject::tr("Ændringer, der ikke er gemt"));
    box->setText(QObject::tr("Vil du gemme ændringerne i %1?").arg(tableNames(tabs).join(QStringLiteral(", "))));
    box->setInformativeText(QObject::tr("Ændringerne går tabt, hvis du ikke gemmer dem."));
    QPushButton* save = nullptr;
    // Saving belongs to the table screen; without it there is only discard or cancel.
    if (TabScreens::saver())
        save = box->addButton(QObject::tr("Gem"), QMessageBox::AcceptRole);
    QPushButton* discard = box->addButton(QObject::tr("Kassér ændringer"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(QObject::tr("Annuller"), QMessageBox::RejectRole);
    box->setDefaultButton(save ? save : cancel);
    box->setEscapeButton(cancel);
    QObject::connect(box, &QMessageBox::buttonClicked, box, [=](QAbstractButton* pressed) {
        if (pressed == discard) {
            for (const QPointer<WorkspaceTab>& tab : tabs) {
                if (tab && tab->table())
                    tab->table()->setEdits({});
            }
            later();
        } else if (save && pressed == save) {
            saveAll(tabs, later);
        }
    });
    box->open();
}
