/*
 * Holds one window's ordered tabs and the selected tab's id. Each mutator builds a fresh copy and
 * passes it to setTabs, which emits tabsChanged only on a real change. Tabs taken in are
 * reparented to the list; removed ones go through retire, which stops a table's loading and defers
 * deletion. Since selection is an id, close, append and keepQueryTabs repair it themselves.
 */
#include "workspace/TabList.h"

#include "browser/TableBrowser.h"
#include "workspace/WorkspaceTab.h"

#include <algorithm>

namespace {

// A tab that leaves the window reads nothing more; it goes once the views are done with it.
void retire(WorkspaceTab* tab)
{
    if (TableBrowser* browser = tab->table())
        browser->stopLoading();
    tab->deleteLater();
}

}  // namespace

void TabList::setTabs(const QList<WorkspaceTab*>& tabs)
{
    // QList equality compares the pointers in order, so the same tabs in the same order emit
    // nothing.
    if (tabs_ == tabs)
        return;
    tabs_ = tabs;
    emit tabsChanged();
}

void TabList::setSelectedTabID(const std::optional<QUuid>& id)
{
    if (selectedTabID_ == id)
        return;
    selectedTabID_ = id;
    emit selectedTabIDChanged();
}

WorkspaceTab* TabList::tab(const QUuid& id) const
{
    for (WorkspaceTab* t : tabs_)
        if (t->id() == id)
            return t;
    return nullptr;
}

WorkspaceTab* TabList::selectedTab() const
{
    return selectedTabID_ ? tab(*selectedTabID_) : nullptr;
}

qsizetype TabList::queryCount() const
{
    return std::count_if(tabs_.cbegin(), tabs_.cend(), [](const WorkspaceTab* t) { return t->query() != nullptr; });
}

void TabList::insert(WorkspaceTab* tab, qsizetype position)
{
    tab->setParent(this);
    QList<WorkspaceTab*> tabs = tabs_;
    // For example, position 9 with 3 tabs inserts at 3 (the end), and −1 inserts at 0.
    tabs.insert(std::clamp<qsizetype>(position, 0, tabs.size()), tab);
    setTabs(tabs);
}

void TabList::replace(WorkspaceTab* old, WorkspaceTab* tab)
{
    const qsizetype i = tabs_.indexOf(old);
    if (i < 0)
        return;
    tab->setParent(this);
    QList<WorkspaceTab*> tabs = tabs_;
    tabs[i] = tab;
    setTabs(tabs);
    // The old tab is retired only after listeners saw the list without it.
    retire(old);
}

void TabList::append(const QList<WorkspaceTab*>& added)
{
    for (WorkspaceTab* t : added)
        t->setParent(this);
    setTabs(tabs_ + added);
    // An id that still names a tab is kept; appending nothing leaves no selection.
    if (!selectedTab())
        setSelectedTabID(added.isEmpty() ? std::nullopt : std::optional<QUuid>(added.first()->id()));
}

void TabList::close(WorkspaceTab* tab)
{
    const qsizetype i = tab ? tabs_.indexOf(tab) : -1;
    if (i < 0)
        return;
    const bool wasSelected = selectedTabID_ == tab->id();
    QList<WorkspaceTab*> tabs = tabs_;
    tabs.removeOne(tab);
    setTabs(tabs);
    // Views may still be inside a call of the tab's model.
    retire(tab);
    if (wasSelected)
        setSelectedTabID(tabs_.isEmpty() ? std::nullopt : std::optional<QUuid>(tabs_.at(std::min(i, tabs_.size() - 1))->id()));
}

void TabList::keepQueryTabs()
{
    QList<WorkspaceTab*> kept;
    for (WorkspaceTab* t : tabs_) {
        if (t->query())
            kept.append(t);
        else
            retire(t);
    }
    setTabs(kept);
    if (!selectedTab())
        setSelectedTabID(tabs_.isEmpty() ? std::nullopt : std::optional<QUuid>(tabs_.first()->id()));
}

void TabList::selectAdjacent(int offset)
{
    const WorkspaceTab* selected = selectedTab();
    if (tabs_.isEmpty() || !selected)
        return;
    const qsizetype count = tabs_.size();
    const qsizetype i = tabs_.indexOf(selected);
    // Adding count once more wraps negatives: with 3 tabs, index 0 and offset −1 give ((−1 % 3) +
    // 3) % 3 = 2, the last tab.
    setSelectedTabID(tabs_.at(((i + offset) % count + count) % count)->id());
}

void TabList::keepSelected()
{
    if (WorkspaceTab* selected = selectedTab())
        selected->setPreview(false);
}

QList<WorkspaceTab*> TabList::pendingEditsIn(EditDroppingStep step, const WorkspaceTab* tab) const
{
    QList<WorkspaceTab*> edited;
    for (WorkspaceTab* t : tabs_) {
        // A value still in an open cell editor is an edit like the others; a tab whose save
        // runs takes none.
        if (t->table() && (step != EditDroppingStep::closeTab || t == tab))
            t->table()->commitOpenEditUnlessSaving();
        if (!t->hasUnsavedEdits())
            continue;
        if (step == EditDroppingStep::closeTab && t != tab)
            continue;
        edited.append(t);
    }
    return edited;
}

#include "moc_TabList.cpp"
