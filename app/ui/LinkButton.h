#pragma once

#include <QPushButton>

// A button that reads as a link: its symbol and its text in the palette's link colour, at
// its leading edge, with no frame. Drawn by the widget itself (a style sheet would give every
// such button a style of its own to build and consult), so it follows palette changes.
class LinkButton : public QPushButton {
    Q_OBJECT
public:
    LinkButton(const QIcon& icon, const QString& text, QWidget* parent = nullptr);
    LinkButton(const QString& text, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The text as drawn at the current width: shortened with "…" only where it does not fit.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRect iconRect() const;
    QRect textRect() const;
};
