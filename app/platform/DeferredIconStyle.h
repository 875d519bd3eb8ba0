#pragma once

#include <QProxyStyle>

// The application's style as it is, save that the tool bar extension buttons' icons are made
// when first drawn or measured. Every menu bar makes such a button (shown only when its menus
// do not fit) and asks for its icon at once, which is the first look into the desktop's icon
// theme: without this, that lookup delays each window's first frame.
class DeferredIconStyle final : public QProxyStyle {
    Q_OBJECT

public:
    // Takes `base` over, as QProxyStyle does.
    explicit DeferredIconStyle(QStyle* base);

    QIcon standardIcon(StandardPixmap standardIcon, const QStyleOption* option = nullptr,
                       const QWidget* widget = nullptr) const override;
};
