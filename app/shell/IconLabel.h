#pragma once

#include <QIcon>
#include <QLabel>

// A label showing an icon at a fixed size, drawn from the icon when painted (so a deferred
// theme icon is looked up only once the window is on screen).
class IconLabel : public QLabel {
    Q_OBJECT
public:
    IconLabel(const QIcon& icon, int size, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QIcon icon_;
    int size_;
};
