#pragma once

#include <QIcon>
#include <QImage>
#include <QPixmap>

#include <functional>

// The application's mark, drawn rather than loaded so it needs no image files: a rounded
// square in the accent colours with a database cylinder on it.
class AppMark {
public:
    // Drawn into an image, which any thread may do.
    static QImage image(int size, qreal devicePixelRatio = 1.0);
    static QPixmap pixmap(int size, qreal devicePixelRatio = 1.0);
    // The connections window's large mark (markSize points) and its shadow: the shadow is
    // shadowMargin points larger on every side, to be drawn centred under the mark and
    // shadowDrop points lower.
    static constexpr int markSize = 112;
    static constexpr int shadowMargin = 24;
    static constexpr int shadowDrop = 6;
    struct Drawn {
        QImage mark;
        QImage shadow;
    };
    // Starts drawing the large mark on another thread, so that largeMark() finds it ready
    // while the first window is still being built. Call once the application exists.
    static void prepareMark();
    // Drawn ahead by prepareMark when the pixel ratio is the primary screen's (taken once),
    // else drawn now.
    static Drawn largeMark(qreal devicePixelRatio);
    // The window icon: the mark at the usual icon sizes, each drawn when asked.
    static QIcon icon();
    // Draws the window icon's sizes on another thread, then hands the icon to `apply` on the
    // GUI thread once the events already waiting there are handled; the sizes drawn ahead
    // are let go of when `apply` returns.
    static void drawIcon(std::function<void(const QIcon&)> apply);
};
