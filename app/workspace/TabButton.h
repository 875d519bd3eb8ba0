#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;
class QToolButton;
class TabList;
class WorkspaceTab;

// One tab of the strip: kind symbol, title (italic while a preview), an orange dot while the
// table has pending edits, and a close button shown while selected or hovered that keeps its
// place either way. Click selects, double click keeps a preview; selecting goes to
// the tab list (close is asked of the strip).
class TabButton : public QWidget {
    Q_OBJECT
public:
    // A title is drawn at most as wide as this many of the font's average characters.
    static constexpr int maxTitleCharacters = 40;

    TabButton(WorkspaceTab* tab, TabList* tabs, QWidget* parent = nullptr);

    WorkspaceTab* tab() const { return tab_; }
    bool isSelected() const { return selected_; }
    void setSelected(bool selected);
    QLabel* titleLabel() const { return title_; }
    QWidget* editedDot() const { return dot_; }
    QToolButton* closeButton() const { return close_; }
    QString symbolName() const;

    void redraw();

signals:
    void closeRequested(WorkspaceTab* tab);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void setHovering(bool hovering);

    QPointer<WorkspaceTab> tab_;
    QPointer<TabList> tabs_;
    bool selected_ = false;
    bool hovering_ = false;
    QLabel* symbol_ = nullptr;
    QLabel* title_ = nullptr;
    QWidget* dot_ = nullptr;
    QToolButton* close_ = nullptr;
};
