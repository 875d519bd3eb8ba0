#pragma once

#include <QIcon>
#include <QPixmap>

// The application's mark, drawn rather than loaded so it needs no image files: a rounded
// square in the accent colours with a database cylinder on it.
class AppMark {
public:
    static QPixmap pixmap(int size, qreal devicePixelRatio = 1.0);
    static QIcon icon();
};
