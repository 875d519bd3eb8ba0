#pragma once

#include <QProxyStyle>

// The base style, save that a disabled icon (one of the desktop's theme, which the style greys
// itself) is the enabled icon faded. The base styles map the icon's shades onto a ramp through
// the window's colour: on a dark window a light icon comes out as bright as an enabled one, so
// a disabled button could not be told from one that works.
class DisabledIconStyle final : public QProxyStyle {
    Q_OBJECT

public:
    // Takes `base` over, as QProxyStyle does.
    explicit DisabledIconStyle(QStyle* base);

    QPixmap generatedIconPixmap(QIcon::Mode iconMode, const QPixmap& pixmap,
                                const QStyleOption* option) const override;
};
