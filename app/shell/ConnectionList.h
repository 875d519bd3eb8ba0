#pragma once

#include "shell/ConnectionSections.h"

#include <QDateTime>
#include <QListView>
#include <QUuid>

#include <optional>

class ConnectionListModel;
class ConnectionRow;
class ConnectionRowDelegate;
class QLabel;

// The grouped list of saved connections: a heading per titled section and one row per
// connection, at most one selected. Return opens the selected connection and Delete asks to
// delete it; without a selection both keys pass on to the window. Rows are drawn, not made
// of widgets, so thousands of connections filter as fast as a few.
class ConnectionList : public QListView {
    Q_OBJECT
public:
    explicit ConnectionList(QWidget* parent = nullptr);

    // Rebuilds the rows (`sections` made of positions in `connections`); the selected
    // connection stays selected while it is listed.
    void setSections(const QList<ConnectionConfig>& connections, QList<ConnectionSectionRows> sections,
                     const QDateTime& now);

    ConnectionListModel* listModel() const { return model_; }
    // Rows, headings included.
    int count() const;
    std::optional<QUuid> selection() const;
    void select(const QUuid& id);
    // The row of a connection; invalid when it is not listed.
    QModelIndex indexFor(const QUuid& id) const;
    // The connection a row shows, absent for headings.
    std::optional<QUuid> idOf(const QModelIndex& index) const;
    // The Edit menu's delete: asks to delete the selected connection, if any.
    void deleteSelection();

    // What draws a row, as it is drawn now (placed in the viewport, showing the selection):
    // the connection row at `index`, or the heading there; null for the other kind.
    ConnectionRow* drawnRow(const QModelIndex& index);
    QLabel* drawnHeading(const QModelIndex& index);

signals:
    void openRequested(const QUuid& id);
    void deleteRequested(const QUuid& id);
    void rowMenuRequested(const QUuid& id, const QPoint& globalPosition);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    QStyleOptionViewItem drawOption(const QModelIndex& index) const;

    ConnectionListModel* model_;
    ConnectionRowDelegate* delegate_;
};
