#pragma once

#include "ui/SymbolButton.h"

// One full-width button of the side panel: its title beside its icon, lined up at the
// leading edge with the others. The prominent one is drawn as the default action: filled
// with the highlight colour, in a heavier weight, with a ring of its own for the keyboard
// focus.
class PanelButton : public SymbolButton {
    Q_OBJECT
public:
    PanelButton(const QString& title, const QIcon& icon, bool prominent, QWidget* parent = nullptr);

    bool isProminent() const { return prominent_; }
    // The title in the middle, for a button that stands alone rather than in a column.
    void setCentred(bool centred);

    QSize sizeHint() const override;

protected:
    QRect contentRect() const override;
    void paintEvent(QPaintEvent* event) override;

private:
    int sidePadding() const { return centred_ ? 14 : 12; }

    bool prominent_;
    bool centred_ = false;
};
