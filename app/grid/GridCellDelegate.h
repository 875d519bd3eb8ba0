#pragma once

#include <QFont>
#include <QStyledItemDelegate>

#include <functional>

// Paints the grid's cells from one read of the model per cell (edit state colours, NULL and
// DEFAULT in italics, deleted rows struck through, the column separator and the focus frame)
// and makes the in-place editor.
class GridCellDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    // fontSize: the grid's text size in points; focused: whether a cell shows the focus frame.
    GridCellDelegate(double fontSize, std::function<bool(const QModelIndex&)> focused, QObject* parent);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;

private:
    QFont textFont_;
    QFont numberFont_;
    QFont nullFont_;
    std::function<bool(const QModelIndex&)> focused_;
};
