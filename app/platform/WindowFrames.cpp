#include "platform/WindowFrames.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QSettings>
#include <QWidget>

namespace {

QPointer<QSettings>& store()
{
    static QPointer<QSettings> settings;
    return settings;
}

QString key(const QString& kind)
{
    return QStringLiteral("windowFrames/") + kind;
}

}  // namespace

WindowFrames::WindowFrames(const QString& kind, QObject* parent)
    : QObject(parent), kind_(kind)
{
}

void WindowFrames::setStore(QSettings* settings)
{
    store() = settings;
}

void WindowFrames::track(QWidget* window, const QString& kind)
{
    if (!store() || !window)
        return;
    const QByteArray saved = store()->value(key(kind)).toByteArray();
    if (!saved.isEmpty() && window->restoreGeometry(saved)) {
        QList<QRect> screens;
        for (QScreen* screen : QGuiApplication::screens())
            screens << screen->availableGeometry();
        const QRect frame = clampedToScreens(window->geometry(), screens);
        window->setGeometry(frame.intersected(QRect(frame.topLeft(), window->maximumSize())));
    }
    window->installEventFilter(new WindowFrames(kind, window));
}

QRect WindowFrames::clampedToScreens(const QRect& frame, const QList<QRect>& screens)
{
    if (screens.isEmpty())
        return frame;
    QRect best = screens.first();
    qint64 bestArea = -1;
    for (const QRect& screen : screens) {
        const QRect overlap = screen.intersected(frame);
        const qint64 area = overlap.isEmpty() ? 0 : qint64(overlap.width()) * overlap.height();
        if (area > bestArea) {
            best = screen;
            bestArea = area;
        }
    }
    QRect clamped(frame.topLeft(), frame.size().boundedTo(best.size()));
    clamped.moveLeft(qBound(best.left(), clamped.left(), best.right() - clamped.width() + 1));
    clamped.moveTop(qBound(best.top(), clamped.top(), best.bottom() - clamped.height() + 1));
    return clamped;
}

bool WindowFrames::eventFilter(QObject* watched, QEvent* event)
{
    if ((event->type() == QEvent::Hide || event->type() == QEvent::Close) && store()) {
        auto* window = static_cast<QWidget*>(watched);
        if (window->isWindow() && !window->isMinimized())
            store()->setValue(key(kind_), window->saveGeometry());
    }
    return QObject::eventFilter(watched, event);
}

#include "moc_WindowFrames.cpp"
