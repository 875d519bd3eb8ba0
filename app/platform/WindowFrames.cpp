#include "platform/WindowFrames.h"

#include <QApplication>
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

QList<QRect> availableAreas()
{
    QList<QRect> areas;
    for (QScreen* screen : QGuiApplication::screens())
        areas << screen->availableGeometry();
    return areas;
}

QMargins marginsAround(const QWidget* window)
{
    const QRect outer = window->frameGeometry();
    const QRect inner = window->geometry();
    return QMargins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                    outer.bottom() - inner.bottom());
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
    if (!window)
        return;
    if (store()) {
        const QByteArray saved = store()->value(key(kind)).toByteArray();
        if (!saved.isEmpty())
            window->restoreGeometry(saved);
    }
    fitOnScreen(window);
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

QMargins WindowFrames::decorationOf(const QWidget* window)
{
    if (window->isVisible())
        return marginsAround(window);
    // Not shown yet: the manager frames it as it frames the program's other windows.
    for (const QWidget* other : QApplication::topLevelWidgets()) {
        if (other == window || !other->isVisible() || other->windowType() != Qt::Window
            || other->windowFlags().testFlag(Qt::FramelessWindowHint))
            continue;
        const QMargins margins = marginsAround(other);
        if (!margins.isNull())
            return margins;
    }
    return {};
}

void WindowFrames::fitOnScreen(QWidget* window)
{
    if (window->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen))
        return;
    const QMargins frame = decorationOf(window);
    const QRect inner = window->geometry();
    // A new window is placed by the window manager: only its size is made to fit.
    if (!window->isVisible() && !window->testAttribute(Qt::WA_Moved)) {
        QScreen* screen = window->screen();
        if (!screen)
            return;
        const QSize room = screen->availableGeometry().size().shrunkBy(frame);
        if (!room.isEmpty() && (inner.width() > room.width() || inner.height() > room.height()))
            window->resize(inner.size().boundedTo(room));
        return;
    }
    QRect fitted = clampedToScreens(inner.marginsAdded(frame), availableAreas()).marginsRemoved(frame);
    fitted.setSize(fitted.size().boundedTo(window->maximumSize()).expandedTo(window->minimumSize()));
    if (fitted != inner)
        window->setGeometry(fitted);
}

bool WindowFrames::eventFilter(QObject* watched, QEvent* event)
{
    auto* window = static_cast<QWidget*>(watched);
    switch (event->type()) {
    case QEvent::Show:
        placing_ = true;
        [[fallthrough]];
    case QEvent::Move:
    case QEvent::Resize:
        // Once framed, the window is checked again with its real frame; after that it goes
        // where the user puts it.
        if (placing_ && window->isWindow() && window->isVisible()) {
            placing_ = marginsAround(window).isNull();
            fitOnScreen(window);
        }
        break;
    case QEvent::Hide:
    case QEvent::Close:
        if (store() && window->isWindow() && !window->isMinimized())
            store()->setValue(key(kind_), window->saveGeometry());
        break;
    default: break;
    }
    return QObject::eventFilter(watched, event);
}

#include "moc_WindowFrames.cpp"
