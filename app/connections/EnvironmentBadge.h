#pragma once

#include "connections/ConnectionEnums.h"

#include <QWidget>

// A connection's environment as a small capsule with its label, in the connection's colour.
// For no environment it is hidden and takes no space.
class EnvironmentBadge : public QWidget {
    Q_OBJECT
public:
    explicit EnvironmentBadge(ConnectionEnvironment environment = ConnectionEnvironment::none,
                              ConnectionColor color = ConnectionColor::gray, QWidget* parent = nullptr);

    void setEnvironment(ConnectionEnvironment environment);
    void setColor(ConnectionColor color);
    // On a selected row: a solid capsule with black or white text, whichever reads better on
    // it, as the pale capsule's coloured text reads poorly on the selection's colour.
    void setOnSelection(bool on);

    ConnectionEnvironment environment() const { return environment_; }
    ConnectionColor color() const { return color_; }
    QString text() const;
    QFont labelFont() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    static constexpr int horizontalPadding = 6;
    static constexpr int verticalPadding = 2;
    static constexpr qreal fillOpacity = 0.18;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void updateVisibility();

    ConnectionEnvironment environment_;
    ConnectionColor color_;
    bool onSelection_ = false;
    bool hiddenForNone_ = false;
};
