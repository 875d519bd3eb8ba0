#pragma once

#include <QPushButton>

// A push button that draws its own symbol and text, side by side, inside the room its kind
// leaves within its frame. Drawn by the widget itself rather than by a style sheet, which
// would give each such button a style of its own to build before the first frame. The text
// is shortened with "…" only where it does not fit.
class SymbolButton : public QPushButton {
    Q_OBJECT
public:
    SymbolButton(const QIcon& icon, const QString& text, int gap, QWidget* parent = nullptr);

    QSize minimumSizeHint() const override;
    // The text as drawn at the current width.
    QString shownText() const;

protected:
    // Where the symbol and the text go: their row starts at its left edge.
    virtual QRect contentRect() const = 0;
    // The symbol, the gap and the whole text (rounded up: a text a fraction wider than its
    // rounded width would be shortened), and the taller of the symbol and a line.
    QSize contentSize() const;
    // Draws the symbol and the text, in `colours`' button text colour.
    void drawContent(QPainter& painter, const QPalette& colours) const;

private:
    QRect iconRect() const;
    QRect textRect() const;

    int gap_;
};
