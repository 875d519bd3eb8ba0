#pragma once

#include "engine/ObjectKind.h"

#include <QIcon>
#include <QString>

class WorkspaceTab;

// The symbol of an object kind, shared by the sidebar, quick open and the tab strip: its
// system-symbol name (which tests read) and an icon for it.
QString objectSymbolName(ObjectKind kind);
QIcon objectIcon(ObjectKind kind);
// A tab's symbol: "terminal" for a query tab, its table's kind otherwise.
QString tabSymbolName(const WorkspaceTab& tab);
QIcon tabIcon(const WorkspaceTab& tab);
// A tab's title as the strip and the detail area show it.
QString tabTitle(const WorkspaceTab& tab);
