#pragma once

#include <QList>
#include <QObject>
#include <QUuid>

#include <optional>

class WorkspaceTab;

// The tabs of one connection's window, in order, and which one is selected. The list owns its
// tabs; a tab that leaves it stops reading and goes once the views are done with it. GUI
// thread only.
class TabList : public QObject {
    Q_OBJECT
public:
    // Steps that would drop a table tab's pending edits; see pendingEditsIn.
    enum class EditDroppingStep { closeTab,
                                  switchDatabase };

    using QObject::QObject;

    const QList<WorkspaceTab*>& tabs() const { return tabs_; }
    // May name no tab of tabs().
    const std::optional<QUuid>& selectedTabID() const { return selectedTabID_; }
    void setSelectedTabID(const std::optional<QUuid>& id);
    // The tab selectedTabID() names, or null.
    WorkspaceTab* selectedTab() const;
    WorkspaceTab* tab(const QUuid& id) const;
    qsizetype queryCount() const;

    // Takes the tab; `position` is clamped to the list.
    void insert(WorkspaceTab* tab, qsizetype position);
    // Takes the new tab in the old one's place; the old one goes.
    void replace(WorkspaceTab* old, WorkspaceTab* tab);
    // Takes the tabs after the present ones; the first is selected when none is.
    void append(const QList<WorkspaceTab*>& tabs);
    // Removes the tab; when it was selected, its neighbour is (the next, else the previous).
    void close(WorkspaceTab* tab);
    // Keeps the query tabs only (another database's tables are not this connection's any more);
    // when the selected tab went, the first left is selected.
    void keepQueryTabs();
    void selectAdjacent(int offset);
    // The selected tab stops being a preview (the browser calls it on edit, sort and delete).
    void keepSelected();

    // The table tabs whose pending edits the step would drop: for closeTab the given tab when
    // it holds edits; for switchDatabase every table tab that holds edits (the switch closes
    // them all). A tab whose save still runs holds its edits until the save ends. Views ask
    // this first (PendingEditsPrompt): save / discard / cancel, or for a running save wait /
    // stop it / cancel.
    QList<WorkspaceTab*> pendingEditsIn(EditDroppingStep step, const WorkspaceTab* tab = nullptr) const;

signals:
    void tabsChanged();
    void selectedTabIDChanged();

private:
    void setTabs(const QList<WorkspaceTab*>& tabs);

    QList<WorkspaceTab*> tabs_;
    std::optional<QUuid> selectedTabID_;
};
