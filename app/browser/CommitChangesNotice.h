#pragma once

#include <QObject>

class TableBrowser;

// The application's "Gem ændringer" command: posted for the selected table tab's browser and
// answered only by the screen that shows that very browser (identity, not equality).
class CommitChangesNotice : public QObject {
    Q_OBJECT

public:
    static CommitChangesNotice& shared();
    // Asks the screen showing `browser` to save as its own save button does; nothing for null.
    static void post(TableBrowser* browser);

signals:
    void posted(TableBrowser* browser);

private:
    CommitChangesNotice() = default;
};
