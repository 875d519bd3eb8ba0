/*
 * Wraps a maker function as a QIcon engine: every drawing or measuring call goes through icon(),
 * which runs the maker once per engine and forwards to the icon it returned.
 */
#include "platform/LazyIconEngine.h"

#include <QPainter>

LazyIconEngine::LazyIconEngine(std::shared_ptr<const Maker> make, QString key)
    : make_(std::move(make)), key_(std::move(key))
{
}

QIconEngine* LazyIconEngine::clone() const
{
    // The copy shares the maker and starts with whatever this engine already made, so the maker
    // does not run again for it.
    auto* copy = new LazyIconEngine(make_, key_);
    copy->icon_ = icon_;
    return copy;
}

QString LazyIconEngine::key() const
{
    return key_;
}

bool LazyIconEngine::isNull()
{
    return false;
}

void LazyIconEngine::paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state)
{
    icon().paint(painter, rect, Qt::AlignCenter, mode, state);
}

QSize LazyIconEngine::actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state)
{
    return icon().actualSize(size, mode, state);
}

QPixmap LazyIconEngine::pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state)
{
    // Asks for a ratio of 1; other ratios come through scaledPixmap.
    return icon().pixmap(size, 1.0, mode, state);
}

QPixmap LazyIconEngine::scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale)
{
    // `size` is in device pixels here; the icon is asked in its own units.
    return icon().pixmap(scale > 0 ? size / scale : size, scale, mode, state);
}

QList<QSize> LazyIconEngine::availableSizes(QIcon::Mode mode, QIcon::State state)
{
    return icon().availableSizes(mode, state);
}

QString LazyIconEngine::iconName()
{
    return icon().name();
}

const QIcon& LazyIconEngine::icon()
{
    // The maker runs at most once per engine: even a null icon it returns is kept and forwarded as
    // is.
    if (!icon_)
        icon_ = (*make_)();
    return *icon_;
}
