#include "browser/CommitChangesNotice.h"

CommitChangesNotice& CommitChangesNotice::shared()
{
    static CommitChangesNotice notice;
    return notice;
}
