/*
 * Turns a tab into its detail screen by what it holds: a table browser, a query document, or
 * neither, which gets a placeholder from the tab's icon, symbol and title. The save callers use is
 * one process-wide function: a registered saver replaces the table screen's own save, and an empty
 * one brings it back.
 */
#include "workspace/TabScreens.h"

#include "browser/TableBrowser.h"
#include "browser/TableBrowserView.h"
#include "editor/QueryEditorView.h"
#include "workspace/ContentUnavailable.h"
#include "workspace/ObjectSymbols.h"
#include "workspace/RowInspector.h"
#include "workspace/Workspace.h"
#include "workspace/WorkspaceTab.h"

namespace {

TabScreens::Saver& savers()
{
    // Created on first use and empty until setSaver stores one.
    static TabScreens::Saver current;
    return current;
}

}  // namespace

QWidget* TabScreens::make(WorkspaceTab* tab, Workspace* workspace, QWidget* parent)
{
    if (tab->table())
        return new TableBrowserView(tab->table(), workspace, parent);
    if (tab->query())
        return new QueryEditorView(tab->query(), workspace, workspace ? workspace->history() : nullptr, parent);
    return new ContentUnavailable(tabIcon(*tab), tabSymbolName(*tab), tabTitle(*tab), {}, parent);
}

QWidget* TabScreens::makeInspector(Workspace* workspace, QWidget* parent)
{
    return new RowInspector(workspace, parent);
}

const TabScreens::Saver& TabScreens::saver()
{
    // The table screen's save: a production connection asks first.
    static const Saver commit = [](TableBrowser* browser, QWidget* window, std::function<void(bool, const QString&)> done) {
        TableBrowserView::saveEdits(browser, window, std::move(done));
    };
    // An empty std::function tests false, so the built-in commit is used until a saver is set.
    return savers() ? savers() : commit;
}

void TabScreens::setSaver(Saver s)
{
    savers() = std::move(s);
}
