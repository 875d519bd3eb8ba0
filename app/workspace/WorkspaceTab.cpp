/*
 * Holds one tab's model, reparenting it to the tab so that the model is deleted with it, and
 * tracks whether the tab is a preview.
 */
#include "workspace/WorkspaceTab.h"

#include "browser/TableBrowser.h"
#include "editor/QueryDocument.h"

WorkspaceTab::WorkspaceTab(TableBrowser* browser, bool isPreview, QObject* parent)
    : QObject(parent), table_(browser), isPreview_(isPreview)
{
    browser->setParent(this);
}

WorkspaceTab::WorkspaceTab(QueryDocument* document, QObject* parent) : QObject(parent), query_(document)
{
    document->setParent(this);
}

void WorkspaceTab::setPreview(bool preview)
{
    // Emits only on a real change.
    if (preview == isPreview_)
        return;
    isPreview_ = preview;
    emit previewChanged(preview);
}

bool WorkspaceTab::hasUnsavedEdits() const
{
    // Query tabs never count as edited; only a table browser's pending changes do.
    return table_ && table_->hasUnsavedChanges();
}

#include "moc_WorkspaceTab.cpp"
