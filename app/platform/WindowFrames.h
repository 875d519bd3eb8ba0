#pragma once

#include <QList>
#include <QMargins>
#include <QObject>
#include <QRect>
#include <QString>

class QSettings;
class QWidget;

// Each kind of window opens with the size and place it had when it was last closed, moved and
// shrunk onto the screens present now. Nothing is remembered until a store is set (the program
// sets one; tests that do not ask for it get the windows' own sizes where they fit). Remembered
// or new, a window opens whole on the screen's available area, the window manager's frame
// included: a size that fits is kept, a larger one shrinks to the room there is.
class WindowFrames : public QObject {
    Q_OBJECT
public:
    static void setStore(QSettings* store);
    // Restores `window`'s last frame of `kind` now, fits it onto the screen and keeps its frame
    // whenever it is hidden.
    static void track(QWidget* window, const QString& kind);
    // `frame` moved, and shrunk where it must, into the screen it overlaps most (the first
    // screen when it overlaps none).
    static QRect clampedToScreens(const QRect& frame, const QList<QRect>& screens);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit WindowFrames(const QString& kind, QObject* parent);
    // The window moved and shrunk so that its frame lies within the available screen area.
    static void fitOnScreen(QWidget* window);
    // The window manager's frame around `window` (title bar, borders).
    static QMargins decorationOf(const QWidget* window);

    QString kind_;
    // Until the window manager has framed the window once shown, its frame is not known yet.
    bool placing_ = false;
};
