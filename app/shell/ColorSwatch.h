#pragma once

#include "connections/ConnectionEnums.h"

#include <QAbstractButton>

// One colour of the editor's "Farve" row: a filled circle, ringed while it is the chosen one.
class ColorSwatch : public QAbstractButton {
    Q_OBJECT
public:
    ColorSwatch(ConnectionColor color, QWidget* parent = nullptr);

    ConnectionColor color() const { return color_; }
    QSize sizeHint() const override { return {26, 26}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ConnectionColor color_;
};
