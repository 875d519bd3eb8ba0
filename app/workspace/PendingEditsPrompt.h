#pragma once

#include <QList>
#include <QPointer>

#include <functional>

class QWidget;
class WorkspaceTab;

// Asks before a step would drop table tabs' pending edits: save them, discard them, or
// cancel the step. The question is window-modal and does not block; `proceed` runs once the
// edits are saved or discarded, never after cancel or a failed save. With no tabs it runs
// at once. A tab whose save still runs is asked about first: wait for the save (the step
// goes on once it is saved, not when it fails or is stopped), stop it (nothing saved, the
// edits go), or cancel the step; a save that ends while the question is open makes it be
// asked again as things then stand.
class PendingEditsPrompt {
public:
    static void ask(QWidget* parent, const QList<WorkspaceTab*>& tabs, std::function<void()> proceed);
};
