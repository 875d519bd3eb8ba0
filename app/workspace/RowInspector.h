#pragma once

#include "grid/GridSource.h"

#include <QPointer>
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
// the source or its columns change.
class RowInspector : public QWidget {
    Q_OBJECT

public:
    explicit RowInspector(Workspace* workspace, QWidget* parent = nullptr);

    GridSource* source() const { return source_; }
    bool showsFields() const;
    QString emptyTitle() const;
    QString emptyDescription() const;
    const QList<FieldEditor*>& fieldEditors() const { return editors_; }

private:
    void followSelectedTab();
    void refresh();
    void rebuildEditors(const QList<GridColumn>& columns);
    void showEmpty(const QString& title, const QString& description);

    QPointer<Workspace> workspace_;
    QPointer<GridSource> source_;
    QList<QMetaObject::Connection> sourceConnections_;
    QList<GridColumn> columns_;
    QList<FieldEditor*> editors_;

    QStackedWidget* stack_;
    QWidget* empty_;
    QLabel* emptyTitle_;
    QLabel* emptyDescription_;
    QScrollArea* scroll_;
    QWidget* fields_ = nullptr;
};
