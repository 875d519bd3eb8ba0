/*
 * Decides what must be settled before a tab closes, then closes it through the workspace. A query
 * tab whose text is unrun gets a confirm question; any other tab goes to PendingEditsPrompt with
 * the tab's pending edits. Both paths end in one lambda holding guarded pointers, so a workspace
 * or tab deleted before the answer arrives closes nothing.
 */
#include "workspace/TabClosePrompt.h"

#include "base/VisibleName.h"
#include "editor/QueryDocument.h"
#include "ui/Alert.h"
#include "workspace/PendingEditsPrompt.h"
#include "workspace/TabList.h"
#include "workspace/Workspace.h"
#include "workspace/WorkspaceTab.h"

#include <QPointer>

namespace {

// A text that the history holds (the one last run) or that is blank is not lost with the tab.
bool holdsUnrunText(const WorkspaceTab& tab)
{
    const QueryDocument* query = tab.query();
    if (!query)
        return false;
    const QString text = query->text().trimmed();
    // Trimming makes whitespace-only differences count as run: text "select 1\n" after running
    // "select 1" asks nothing.
    return !text.isEmpty() && text != query->lastRunSQL().trimmed();
}

}  // namespace

void TabClosePrompt::closeTab(QWidget* parent, Workspace* workspace, WorkspaceTab* tab)
{
    if (!workspace || !tab)
        return;
    QPointer<Workspace> owner(workspace);
    QPointer<WorkspaceTab> closing(tab);
    const auto close = [owner, closing] {
        if (owner && closing)
            owner->closeTab(closing);
    };
    if (holdsUnrunText(*tab)) {
        ask(parent,
            Question{QObject::tr("Luk fanen?"),
                     QObject::tr("Teksten i “%1” er ikke kørt og gemmes ingen andre steder. Den forsvinder, når fanen lukkes.")
                         .arg(visibleName(tab->query()->title())),
                     QObject::tr("Luk fane")},
            [close](Answer answer) {
                if (answer == Answer::confirm)
                    close();
            });
        return;
    }
    // The list holds this tab only when it has unsaved edits, since closeTab skips every other
    // tab.
    PendingEditsPrompt::ask(parent, workspace->tabList()->pendingEditsIn(TabList::EditDroppingStep::closeTab, tab), close);
}
