#pragma once

#include <QHeaderView>

// The grid's vertical header: hidden, and never given the model. A header keeps a record for
// every section (8 MB at a million rows) although all the grid's rows have one height, so the
// grid lays its rows out itself and this header stays empty; it exists because the table view
// and its accessibility expect one.
class GridRowHeader : public QHeaderView {
    Q_OBJECT

public:
    explicit GridRowHeader(QWidget* parent = nullptr);

    void setModel(QAbstractItemModel* model) override;
    void setSelectionModel(QItemSelectionModel* selectionModel) override;
};
