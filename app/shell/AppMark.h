#pragma once

#include <QIcon>
#include <QImage>
#include <QPixmap>

// The application's mark, drawn rather than loaded so it needs no image files: a rounded
// square in the accent colours with a database cylinder on it.
class AppMark {
public:
    // Drawn into an image, which any thread may do.
    static QImage image(int size, qreal devicePixelRatio = 1.0);
    static QPixmap pixmap(int size, qreal devicePixelRatio = 1.0);
    // Starts drawing the window icon's sizes (and the large mark) on another thread, so that icon() finds them
    // ready while the first window is still being built. Call once the application exists.
    static void prepareIcon();
    static QIcon icon();
    // The connections window's large mark (markSize points), drawn beside the window icon's
    // sizes by prepareIcon when the pixel ratio is the primary screen's; taken once.
    static constexpr int markSize = 112;
    static QPixmap markPixmap(qreal devicePixelRatio);
};
