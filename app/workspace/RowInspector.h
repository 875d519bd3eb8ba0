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
// the source or its columns change, a batch per turn of the event loop. While hidden it reads
// nothing: a table of many columns costs nothing until the inspector is shown.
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

private:
    void followSelectedTab();
    void refresh();
    // Starts a new list of editors for the columns, with its first batch.
    void rebuildEditors(const QList<GridColumn>& columns);
    // The next batch of editors, showing the shown row.
    void addEditors();
    void addMoreEditors();
    void showEmpty(const QString& title, const QString& description);

    QPointer<Workspace> workspace_;
    QPointer<GridSource> source_;
    QList<QMetaObject::Connection> sourceConnections_;
    QList<GridColumn> columns_;
    // The editors made so far, in the order of columns_; the rest follow a batch per turn.
    QList<FieldEditor*> editors_;
    QTimer moreEditors_;
    qint64 shownRow_ = -1;
    // Something changed while the inspector was hidden.
    bool stale_ = false;

    QStackedWidget* stack_;
    QWidget* empty_;
    QLabel* emptyTitle_;
    QLabel* emptyDescription_;
    QScrollArea* scroll_;
    QWidget* fields_ = nullptr;
};
