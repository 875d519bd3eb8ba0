#include "workspace/TabScreens.h"

#include "browser/TableBrowserView.h"

#include "workspace/ContentUnavailable.h"
#include "workspace/ObjectSymbols.h"
#include "workspace/Workspace.h"
#include "workspace/WorkspaceTab.h"

#include <QApplication>

namespace {

TabScreens::Factory& factory()
{
    static TabScreens::Factory current;
    return current;
}

TabScreens::Saver& savers()
{
    static TabScreens::Saver current = [](TableBrowser* browser, std::function<void(bool)> done) {
        TableBrowserView::saveEdits(browser, QApplication::activeWindow(), std::move(done));
    };
    return current;
}

}  // namespace

QWidget* TabScreens::make(WorkspaceTab* tab, Workspace* workspace, QWidget* parent)
{
    if (tab->table())
        return new TableBrowserView(tab->table(), workspace, parent);
    if (factory())
        return factory()(tab, workspace, parent);
    return new ContentUnavailable(tabIcon(*tab), tabSymbolName(*tab), tabTitle(*tab), {}, parent);
}

void TabScreens::setFactory(Factory f)
{
    factory() = std::move(f);
}

const TabScreens::Saver& TabScreens::saver()
{
    return savers();
}

void TabScreens::setSaver(Saver s)
{
    savers() = std::move(s);
}
