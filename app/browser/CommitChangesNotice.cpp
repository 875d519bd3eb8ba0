/*
 * One process-wide instance passes each post on as its posted signal, with the browser pointer
 * unchanged.
 */
#include "browser/CommitChangesNotice.h"

CommitChangesNotice& CommitChangesNotice::shared()
{
    static CommitChangesNotice notice;
    return notice;
}

void CommitChangesNotice::post(TableBrowser* browser)
{
    emit shared().posted(browser);
}

#include "moc_CommitChangesNotice.cpp"
