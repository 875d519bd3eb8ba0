#pragma once

#include <QObject>

class TableBrowser;

// The request "save this table's pending edits" that the menu's "Gem ændringer" sends and
// the table tab's view answers: the view whose browser is the very one named runs its own
// save (asking first on a production connection); every other view ignores it.
class CommitChangesNotice : public QObject {
    Q_OBJECT
public:
    static CommitChangesNotice& shared();

    void post(TableBrowser* browser) { emit posted(browser); }

signals:
    void posted(TableBrowser* browser);
};
