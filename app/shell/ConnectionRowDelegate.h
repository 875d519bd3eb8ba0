#pragma once

#include <QFont>
#include <QHash>
#include <QStyledItemDelegate>

class ConnectionRow;
class QAbstractItemView;
class QLabel;

// Draws the connections list's rows with no widget per row: one ConnectionRow and one
// heading label, kept hidden in the list's viewport, are given each row in turn, placed
// where a row's widget would sit and drawn there, so the rows look as those widgets do.
// Heights are kept per name and per kind of row: a keystroke that changes which rows are
// listed measures no text it has measured before.
class ConnectionRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit ConnectionRowDelegate(QAbstractItemView* view);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The tooltips of the row's parts: the whole subtitle, what the imported mark means.
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // The widget that draws the connection row at `index` with `option`, placed and shown as
    // it is drawn (in the viewport's coordinates); null for a heading. It stays so until the
    // next row is drawn.
    ConnectionRow* row(const QStyleOptionViewItem& option, const QModelIndex& index) const;
    // The same for a heading; null for a connection row.
    QLabel* heading(const QStyleOptionViewItem& option, const QModelIndex& index) const;

private:
    // Puts the stamp where the view puts a widget it is given for the row.
    void place(QWidget* stamp, const QStyleOptionViewItem& option, const QModelIndex& index) const;
    int nameHeight(const QString& name) const;
    void forgetSizesOnFontChange(const QFont& font) const;

    QAbstractItemView* view_;
    ConnectionRow* row_;
    QLabel* heading_;
    mutable QFont measuredFont_;
    mutable QHash<QString, int> nameHeights_;
    mutable QHash<int, int> rowHeights_;
    mutable QHash<QString, QSize> headingSizes_;
};
