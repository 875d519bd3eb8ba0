#pragma once

#include <QObject>
#include <QUuid>

class QueryDocument;
class TableBrowser;

// One tab of a workspace window: a table being browsed or a query. The tab owns its model.
class WorkspaceTab : public QObject {
    Q_OBJECT
public:
    // Takes ownership of the model.
    WorkspaceTab(TableBrowser* browser, bool isPreview, QObject* parent = nullptr);
    WorkspaceTab(QueryDocument* document, QObject* parent = nullptr);

    QUuid id() const { return id_; }
    // Exactly one of the two is set, for the tab's whole life.
    TableBrowser* table() const { return table_; }
    QueryDocument* query() const { return query_; }

    bool isPreview() const { return isPreview_; }
    void setPreview(bool preview);

    // A table tab whose browser holds pending updates, inserts or deletes, or an open editor
    // whose text would change a cell.
    bool hasUnsavedEdits() const;

signals:
    void previewChanged(bool preview);

private:
    const QUuid id_ = QUuid::createUuid();
    TableBrowser* const table_ = nullptr;
    QueryDocument* const query_ = nullptr;
    bool isPreview_ = false;
};
