#pragma once

#include "shell/ConnectionSections.h"

#include <QDateTime>
#include <QListWidget>
#include <QUuid>

#include <optional>

// The grouped list of saved connections: a heading per titled section and one row per
// connection, at most one selected. Return opens the selected connection and Delete asks to
// delete it; without a selection both keys pass on to the window.
class ConnectionList : public QListWidget {
    Q_OBJECT
public:
    explicit ConnectionList(QWidget* parent = nullptr);

    // Rebuilds the rows; the selected connection stays selected while it is listed.
    void setSections(const QList<ConnectionSection>& sections, const QDateTime& now);

    std::optional<QUuid> selection() const;
    void select(const QUuid& id);
    // The connection a row item shows, absent for headings.
    static std::optional<QUuid> idOf(const QListWidgetItem* item);
    // The Edit menu's delete: asks to delete the selected connection, if any.
    void deleteSelection();
    QListWidgetItem* itemFor(const QUuid& id) const;

signals:
    void openRequested(const QUuid& id);
    void deleteRequested(const QUuid& id);
    void rowMenuRequested(const QUuid& id, const QPoint& globalPosition);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void showSelectionInRows();
};
