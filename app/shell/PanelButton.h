#pragma once

#include <QPushButton>

// One full-width button of the side panel: its title beside its icon, lined up at the
// leading edge with the others. The prominent one is drawn as the default action.
class PanelButton : public QPushButton {
    Q_OBJECT
public:
    PanelButton(const QString& title, const QIcon& icon, bool prominent, QWidget* parent = nullptr);

    bool isProminent() const { return prominent_; }

private:
    bool prominent_;
};
