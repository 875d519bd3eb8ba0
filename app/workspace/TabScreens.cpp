#include "workspace/TabScreens.h"

#include "browser/TableBrowser.h"
#include "workspace/Workspace.h"
#include "workspace/ContentUnavailable.h"
#include "workspace/ObjectSymbols.h"
#include "workspace/WorkspaceTab.h"

namespace {

TabScreens::Factory& factory()
{
    static TabScreens::Factory current;
    return current;
}

TabScreens::Saver& savers()
{
    static TabScreens::Saver current;
    return current;
}

}  // namespace

QWidget* TabScreens::make(WorkspaceTab* tab, Workspace* workspace, QWidget* parent)
{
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
    static const Saver commit = [](TableBrowser* browser, std::function<void(bool)> done) {
        browser->commit([done](std::optional<EngineError> error) { done(!error); });
    };
    return savers() ? savers() : commit;
}

void TabScreens::setSaver(Saver s)
{
    savers() = std::move(s);
}
