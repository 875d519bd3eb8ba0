#pragma once

#include <QColor>
#include <QWidget>

// A filled circle of a fixed size: the status dot of the sidebar's foot, the edited mark
// of a tab.
class ColorDot : public QWidget {
    Q_OBJECT
public:
    ColorDot(int size, const QColor& color, QWidget* parent = nullptr);

    QColor color() const { return color_; }
    void setColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor color_;
};
