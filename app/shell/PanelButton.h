#pragma once

#include <QPushButton>

// One full-width button of the side panel: its title beside its icon, lined up at the
// leading edge with the others. The prominent one is drawn as the default action: filled
// with the highlight colour, in a heavier weight, with a ring of its own for the keyboard
// focus. Drawn by the widget itself rather than by a style sheet, which would give each
// button a style of its own to build before the first frame.
class PanelButton : public QPushButton {
    Q_OBJECT
public:
    PanelButton(const QString& title, const QIcon& icon, bool prominent, QWidget* parent = nullptr);

    bool isProminent() const { return prominent_; }
    // The title in the middle, for a button that stands alone rather than in a column.
    void setCentred(bool centred);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The title as drawn at the current width: shortened with "…" only where it does not fit.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int sidePadding() const { return centred_ ? 14 : 12; }
    int contentWidth() const;
    QRect iconRect() const;
    QRect textRect() const;

    bool prominent_;
    bool centred_ = false;
};
