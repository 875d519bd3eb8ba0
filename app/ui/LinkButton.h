#pragma once

#include "ui/SymbolButton.h"

// A button that reads as a link: its symbol and its text in the palette's link colour, at
// its leading edge, with no frame. The colour is read when drawn, so it follows palette
// changes.
class LinkButton : public SymbolButton {
    Q_OBJECT
public:
    LinkButton(const QIcon& icon, const QString& text, QWidget* parent = nullptr);
    LinkButton(const QString& text, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    QRect contentRect() const override;
    void paintEvent(QPaintEvent* event) override;
};
