#pragma once

#include <QProxyStyle>

// A header's style that draws the sort arrow the way the rows go: up for ascending, down for
// descending. The desktop's styles draw Qt's ascending indicator pointing down.
class SortArrowStyle final : public QProxyStyle {
    Q_OBJECT

public:
    // Over a style of its own of the application's kind, so the application's style is not
    // handed to a proxy; the caller gives it a parent.
    SortArrowStyle();

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
};
