#pragma once

#include "grid/GridSource.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

class FieldEditor;
class QLabel;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;
class Workspace;

// The side panel beside a tab's grid: every field of the one selected row of the selected
// tab, read-only for a query tab and editable for a table tab. It follows the tab list's
// selection and the source's selection and version; the field editors are made anew only when
// the source or its columns change. A field's editor is made when the list is scrolled near
// it (a batch per turn of the event loop), so a row of a thousand columns costs what is shown;
// while hidden the inspector reads nothing.
class RowInspector : public QWidget {
    Q_OBJECT

public:
    explicit RowInspector(Workspace* workspace, QWidget* parent = nullptr);

    GridSource* source() const { return source_; }
    bool showsFields() const;
    QString emptyTitle() const;
    QString emptyDescription() const;
    const QList<FieldEditor*>& fieldEditors() const { return editors_; }

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void followSelectedTab();
    void refresh();
    // Starts a new list of editors for the columns, with its first batch.
    void rebuildEditors(const QList<GridColumn>& columns);
    // The next batch of editors, showing the shown row.
    void addEditors();
    // The height the made editors take with their spacing.
    int madeHeight() const;
    // Gives the fields not made yet their room.
    void sizeUnmade();
    // Whether the editors made so far end less than a view's height below what is shown.
    bool wantsMoreEditors() const;
    void addMoreEditors();
    void focusMoved(QWidget* now);
    void showEmpty(const QString& title, const QString& description);

    QPointer<Workspace> workspace_;
    QPointer<GridSource> source_;
    QList<QMetaObject::Connection> sourceConnections_;
    QList<GridColumn> columns_;
    // The editors made so far, in the order of columns_.
    QList<FieldEditor*> editors_;
    // The editors' blocks in order, then the room of the fields not made yet.
    QList<QWidget*> blocks_;
    QWidget* unmade_ = nullptr;
    QTimer moreEditors_;
    qint64 shownRow_ = -1;
    // The last widget of the fields made so far that Tab stops at.
    QPointer<QWidget> lastTabStop_;
    // Something changed while the inspector was hidden.
    bool stale_ = false;

    QStackedWidget* stack_;
    QWidget* empty_;
    QLabel* emptyTitle_;
    QLabel* emptyDescription_;
    QScrollArea* scroll_;
    QWidget* fields_ = nullptr;
};
