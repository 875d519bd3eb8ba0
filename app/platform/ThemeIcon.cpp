/*
 * Makes three kinds of icon: theme icons looked up lazily with a fallback, SVG symbols from the
 * program's resources drawn in a palette or status colour, and icons painted by a callback.
 * themeIcon's maker tries the desktop theme, then the own symbol, then the caller's fallback;
 * symbols are drawn by SymbolIconEngine, which recolours the SVG text and caches each size and
 * colour in QPixmapCache.
 */
#include "platform/ThemeIcon.h"

#include "platform/LazyIconEngine.h"
#include "platform/StatusColors.h"

#include <QApplication>
#include <QFile>
#include <QHash>
#include <QIconEngine>
#include <QPalette>
#include <QPixmap>
#include <QPixmapCache>
#include <QSvgRenderer>

#include <memory>

// Q_INIT_RESOURCE cannot be used inside a namespace, hence this free static function.
static void loadSymbols()
{
    Q_INIT_RESOURCE(symbols);
}

namespace {

QString symbolPath(const QString& name)
{
    // A function-local static runs loadSymbols once, before any resource path is used.
    static const bool loaded = (loadSymbols(), true);
    Q_UNUSED(loaded);
    return QStringLiteral(":/symbols/") + name + QStringLiteral(".svg");
}

QColor symbolColour(QIcon::Mode mode, SymbolTint tint)
{
    const QPalette palette = QApplication::palette();
    switch (mode) {
    // Disabled and selected icons take the palette's colour and ignore the tint.
    case QIcon::Disabled:
        return palette.color(QPalette::Disabled, QPalette::WindowText);
    case QIcon::Selected:
        return palette.color(QPalette::Active, QPalette::HighlightedText);
    default:
        return tint == SymbolTint::text ? palette.color(QPalette::Active, QPalette::WindowText)
                                        : tintColour(tint, palette);
    }
}

// An SVG symbol whose strokes and fills are "currentColor": drawn in the palette's colour, or
// in its own tint where it has one, at the asked size in device pixels.
class SymbolIconEngine final : public QIconEngine {
public:
    SymbolIconEngine(QString name, SymbolTint tint)
        : name_(std::move(name)), tint_(tint)
    {
    }

    QIconEngine* clone() const override { return new SymbolIconEngine(name_, tint_); }
    QString key() const override { return QStringLiteral("OvrinSymbol"); }
    // Null when the SVG could not be read, which covers a missing resource too.
    bool isNull() override { return source().isEmpty(); }
    QString iconName() override { return name_; }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        // The rect is in logical pixels and is scaled by the device's ratio so the pixmap stays
        // sharp: 16×16 on a ratio-2 screen renders at 32×32.
        const qreal scale = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        const QPixmap image = scaledPixmap(rect.size() * scale, mode, state, scale);
        painter->drawPixmap(rect, image);
    }
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override
    {
        const int side = qMin(size.width(), size.height());
        return {side, side};
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State, qreal scale) override
    {
        // Symbols are square: the smaller side is used, and never less than 1 pixel.
        const int side = qMax(1, qMin(size.width(), size.height()));
        const QColor colour = symbolColour(mode, tint_);
        // The colour is part of the key, so a palette change renders new pixmaps rather than
        // reusing old ones; the ratio is not, and is set after the look-up.
        const QString cacheKey = QStringLiteral("ovrin-symbol/%1/%2/%3").arg(name_).arg(side).arg(colour.rgba());
        QPixmap image;
        if (!QPixmapCache::find(cacheKey, &image)) {
            image = QPixmap(side, side);
            image.fill(Qt::transparent);
            QByteArray svg = source();
            // HexRgb drops alpha, so the colour's opacity is applied afterwards.
            svg.replace("currentColor", colour.name(QColor::HexRgb).toLatin1());
            QSvgRenderer renderer(svg);
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            renderer.render(&painter, QRectF(0, 0, side, side));
            painter.end();
            if (colour.alpha() < 255) {
                QPainter fade(&image);
                // DestinationIn keeps the drawing and multiplies its alpha by the fill's: an alpha
                // of 128 leaves each pixel at about half its opacity.
                fade.setCompositionMode(QPainter::CompositionMode_DestinationIn);
                fade.fillRect(image.rect(), QColor(0, 0, 0, colour.alpha()));
            }
            QPixmapCache::insert(cacheKey, image);
        }
        image.setDevicePixelRatio(scale > 0 ? scale : 1.0);
        return image;
    }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        return {QSize(16, 16), QSize(22, 22), QSize(32, 32), QSize(48, 48), QSize(64, 64)};
    }

private:
    const QByteArray& source()
    {
        if (!loaded_) {
            QFile file(symbolPath(name_));
            if (file.open(QIODevice::ReadOnly))
                source_ = file.readAll();
            // Marked loaded even when the file failed to open, so a missing symbol is not reopened
            // on every call.
            loaded_ = true;
        }
        return source_;
    }

    QString name_;
    SymbolTint tint_;
    QByteArray source_;
    bool loaded_ = false;
};

}  // namespace

QColor tintColour(SymbolTint tint, const QPalette& palette)
{
    switch (tint) {
    case SymbolTint::success:
        return statusSymbolColor(StatusColor::success, palette);
    case SymbolTint::warning:
        // The warning tint takes the pending status colour, and danger takes the warning one.
        return statusSymbolColor(StatusColor::pending, palette);
    case SymbolTint::danger:
        return statusSymbolColor(StatusColor::warning, palette);
    case SymbolTint::secondary:
        return palette.color(QPalette::PlaceholderText);
    case SymbolTint::text:
        break;
    }
    return palette.color(QPalette::WindowText);
}

QIcon themeIcon(const QString& themeName, std::function<QIcon()> fallback, const QString& symbol, SymbolTint tint)
{
    const QString ownSymbol = symbol.isEmpty() ? themeName : symbol;
    auto make = [themeName, fallback = std::move(fallback), ownSymbol, tint] {
        QIcon themed = QIcon::fromTheme(themeName);
        // A theme icon with no sizes counts as missing too; the caller's fallback runs only when
        // there is no own symbol.
        if (themed.isNull() || themed.availableSizes().isEmpty())
            themed = hasSymbol(ownSymbol) ? symbolIcon(ownSymbol, tint) : fallback();
        return themed;
    };
    // The maker is shared, so clones of the icon reuse it without copying its captures.
    return QIcon(new LazyIconEngine(std::make_shared<const LazyIconEngine::Maker>(std::move(make)),
                                    QStringLiteral("OvrinThemeIcon")));
}

bool hasSymbol(const QString& name)
{
    return !name.isEmpty() && QFile::exists(symbolPath(name));
}

QIcon symbolIcon(const QString& name, SymbolTint tint)
{
    return hasSymbol(name) ? QIcon(new SymbolIconEngine(name, tint)) : QIcon();
}

QIcon drawnIcon(const std::function<void(QPainter&, int size)>& draw)
{
    QIcon icon;
    for (int size : {16, 20, 24, 32}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // The colour is read once here, so these pixmaps keep it after the palette changes.
        painter.setPen(QApplication::palette().color(QPalette::Text));
        draw(painter, size);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}
