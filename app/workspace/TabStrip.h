#pragma once

#include <QHash>
#include <QPointer>
#include <QScrollArea>
#include <QUuid>

class QHBoxLayout;
class QToolButton;
class TabButton;
class Workspace;
class WorkspaceTab;

// The row of the tab list's tabs, then a button for a new query. It holds nothing of its
// own but its buttons (kept per tab id, so hover survives a redraw) and scrolls to the
// selected tab whenever the selection changes. Thousands of new tabs at once (a window's saved
// ones) get their buttons a slice at a time between events.
class TabStrip : public QScrollArea {
    Q_OBJECT
public:
    explicit TabStrip(Workspace* workspace, QWidget* parent = nullptr);

    QList<TabButton*> buttons() const;
    // Whether every tab has its button.
    bool complete() const { return !building_; }
    TabButton* button(const QUuid& id) const { return buttons_.value(id); }
    QToolButton* newQueryButton() const { return plus_; }
    // Closes the tab, asking first when its table has pending edits.
    void closeTab(WorkspaceTab* tab);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    void selectionChanged();
    void scrollToSelected();
    bool overflows() const;
    void placePlus();

    QPointer<Workspace> workspace_;
    QWidget* row_ = nullptr;
    QHBoxLayout* layout_ = nullptr;
    QToolButton* plus_ = nullptr;
    QWidget* plusSlot_ = nullptr;
    bool shown_ = false;
    bool pinned_ = false;
    // Buttons are still to be made at a later turn of the event loop.
    bool building_ = false;
    // How long the last rebuild took to lay the row out.
    qint64 layoutMs_ = 0;
    QHash<QUuid, TabButton*> buttons_;
};
