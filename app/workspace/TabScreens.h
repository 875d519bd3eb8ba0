#pragma once

#include <QString>

#include <functional>

class QWidget;
class TableBrowser;
class Workspace;
class WorkspaceTab;

// The one place that turns a tab into its screen in the detail area and saves a table's
// pending edits. A table tab shows TableBrowserView, a query tab QueryEditorView. Saving is
// the table screen's save (a production connection asks first) unless a saver is registered.
class TabScreens {
public:
    // Saves the browser's pending edits; a question it asks first (a production connection)
    // belongs to `window`. `done` gets whether they were saved and, when the database refused
    // them, why.
    using Saver = std::function<void(TableBrowser* browser, QWidget* window,
                                     std::function<void(bool saved, const QString& reason)> done)>;

    static QWidget* make(WorkspaceTab* tab, Workspace* workspace, QWidget* parent);

    // The inspector column's content: the fields of the selected tab's selected row.
    static QWidget* makeInspector(Workspace* workspace, QWidget* parent);

    static const Saver& saver();
    // An empty saver restores the browser's commit.
    static void setSaver(Saver saver);
};
