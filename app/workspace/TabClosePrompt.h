#pragma once

class QWidget;
class Workspace;
class WorkspaceTab;

// Closes a tab once what it would drop is dealt with: a table tab's pending edits (saved,
// discarded or kept, PendingEditsPrompt), or a query tab's text that was never run and is kept
// nowhere else, which is closed only when the user says so. The question does not block.
class TabClosePrompt {
public:
    static void closeTab(QWidget* parent, Workspace* workspace, WorkspaceTab* tab);
};
