#pragma once

#include <QList>
#include <QObject>
#include <QRect>
#include <QString>

class QSettings;
class QWidget;

// Each kind of window opens with the size and place it had when it was last closed, moved and
// shrunk onto the screens present now. Nothing is remembered until a store is set (the program
// sets one; tests that do not ask for it get the windows' own sizes).
class WindowFrames : public QObject {
    Q_OBJECT
public:
    static void setStore(QSettings* store);
    // Restores `window`'s last frame of `kind` now and keeps its frame whenever it is hidden.
    static void track(QWidget* window, const QString& kind);
    // `frame` moved, and shrunk where it must, into the screen it overlaps most (the first
    // screen when it overlaps none).
    static QRect clampedToScreens(const QRect& frame, const QList<QRect>& screens);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit WindowFrames(const QString& kind, QObject* parent);
    QString kind_;
};
