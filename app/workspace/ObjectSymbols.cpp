/*
 * Maps each object kind, and each workspace tab, to the symbol name, icon and title that the
 * interface shows for it. The tab helpers decide by whether the tab holds a table browser. A tab
 * that does takes its table's kind and name, and any other tab is treated as a query tab.
 */
#include "workspace/ObjectSymbols.h"

#include "browser/TableBrowser.h"
#include "editor/QueryDocument.h"
#include "base/VisibleName.h"
#include "platform/Icons.h"
#include "workspace/Workspace.h"
#include "workspace/WorkspaceTab.h"

QString objectSymbolName(ObjectKind kind)
{
    // Tables and foreign tables share one symbol. The empty return after the switch covers a value
    // outside the listed kinds, so callers can receive an empty name.
    switch (kind) {
    case ObjectKind::table:
    case ObjectKind::foreignTable:
        return QStringLiteral("tablecells");
    case ObjectKind::view:
        return QStringLiteral("eye");
    case ObjectKind::materializedView:
        return QStringLiteral("eye.square");
    case ObjectKind::function:
        return QStringLiteral("function");
    }
    return {};
}

// The program's own symbols, whatever the desktop's theme: a theme may draw "view-visible"
// and "view-preview" alike (both an eye), and a view must not pass for a materialized view.
QIcon objectIcon(ObjectKind kind)
{
    switch (kind) {
    case ObjectKind::table:
    case ObjectKind::foreignTable:
        return desktopSymbol(QStringLiteral("x-office-spreadsheet"), QStyle::SP_FileDialogListView);
    case ObjectKind::view:
        return desktopSymbol(QStringLiteral("view-visible"), QStyle::SP_FileDialogContentsView);
    case ObjectKind::materializedView:
        return desktopSymbol(QStringLiteral("view-preview"), QStyle::SP_FileDialogDetailedView);
    case ObjectKind::function:
        return desktopSymbol(QStringLiteral("code-function"), QStyle::SP_FileIcon);
    }
    return {};
}

QString tabSymbolName(const WorkspaceTab& tab)
{
    // Any tab without a table browser gets "terminal", whether or not it holds a query.
    return tab.table() ? objectSymbolName(tab.table()->ref().kind) : QStringLiteral("terminal");
}

QIcon tabIcon(const WorkspaceTab& tab)
{
    return tab.table() ? objectIcon(tab.table()->ref().kind)
                       : desktopIcon(QStringLiteral("utilities-terminal"), QStyle::SP_ComputerIcon);
}

QString tabTitle(const WorkspaceTab& tab)
{
    if (tab.table())
        return visibleName(tab.table()->ref().name);
    // A tab that holds neither a table nor a query gets an empty title.
    return tab.query() ? visibleName(tab.query()->title()) : QString();
}
