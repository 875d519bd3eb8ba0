#include "platform/ThemeIcon.h"

#include <QApplication>
#include <QFile>
#include <QHash>
#include <QIconEngine>
#include <QPalette>
#include <QPixmap>
#include <QPixmapCache>
#include <QSvgRenderer>

#include <memory>
#include <optional>

static void loadSymbols()
{
    Q_INIT_RESOURCE(symbols);
}

namespace {

QString symbolPath(const QString& name)
{
    static const bool loaded = (loadSymbols(), true);
    Q_UNUSED(loaded);
    return QStringLiteral(":/symbols/") + name + QStringLiteral(".svg");
}

QColor symbolColour(QIcon::Mode mode)
{
    const QPalette palette = QApplication::palette();
    switch (mode) {
    case QIcon::Disabled:
        return palette.color(QPalette::Disabled, QPalette::WindowText);
    case QIcon::Selected:
        return palette.color(QPalette::Active, QPalette::HighlightedText);
    default:
        return palette.color(QPalette::Active, QPalette::WindowText);
    }
}

// An SVG symbol whose strokes and fills are "currentColor": drawn in the palette's colour at
// the asked size in device pixels.
class SymbolIconEngine final : public QIconEngine {
public:
    explicit SymbolIconEngine(QString name)
        : name_(std::move(name))
    {
    }

    QIconEngine* clone() const override { return new SymbolIconEngine(name_); }
    QString key() const override { return QStringLiteral("OvrinSymbol"); }
    bool isNull() override { return source().isEmpty(); }
    QString iconName() override { return name_; }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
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
        const int side = qMax(1, qMin(size.width(), size.height()));
        const QColor colour = symbolColour(mode);
        const QString cacheKey = QStringLiteral("ovrin-symbol/%1/%2/%3").arg(name_).arg(side).arg(colour.rgba());
        QPixmap image;
        if (!QPixmapCache::find(cacheKey, &image)) {
            image = QPixmap(side, side);
            image.fill(Qt::transparent);
            QByteArray svg = source();
            svg.replace("currentColor", colour.name(QColor::HexRgb).toLatin1());
            QSvgRenderer renderer(svg);
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            renderer.render(&painter, QRectF(0, 0, side, side));
            painter.end();
            if (colour.alpha() < 255) {
                QPainter fade(&image);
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
            loaded_ = true;
        }
        return source_;
    }

    QString name_;
    QByteArray source_;
    bool loaded_ = false;
};

class ThemeIconEngine final : public QIconEngine {
public:
    ThemeIconEngine(QString themeName, std::shared_ptr<const std::function<QIcon()>> fallback, QString symbol)
        : themeName_(std::move(themeName))
        , fallback_(std::move(fallback))
        , symbol_(std::move(symbol))
    {
    }

    QIconEngine* clone() const override
    {
        auto* copy = new ThemeIconEngine(themeName_, fallback_, symbol_);
        copy->icon_ = icon_;
        return copy;
    }
    QString key() const override { return QStringLiteral("OvrinThemeIcon"); }
    // Never null: the fallback stands in where the theme has nothing, so sizes can be laid
    // out before the lookup.
    bool isNull() override { return false; }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().actualSize(size, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().pixmap(size, 1.0, mode, state);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        // `size` is in device pixels here; the icon is asked in its own units.
        return icon().pixmap(scale > 0 ? size / scale : size, scale, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return icon().availableSizes(mode, state);
    }
    QString iconName() override { return icon().name(); }

private:
    const QIcon& icon()
    {
        if (!icon_) {
            QIcon themed = QIcon::fromTheme(themeName_);
            if (themed.isNull() || themed.availableSizes().isEmpty())
                themed = hasSymbol(symbol_) ? symbolIcon(symbol_) : (*fallback_)();
            icon_ = std::move(themed);
        }
        return *icon_;
    }

    QString themeName_;
    std::shared_ptr<const std::function<QIcon()>> fallback_;
    QString symbol_;
    std::optional<QIcon> icon_;
};

}  // namespace

QIcon themeIcon(const QString& themeName, std::function<QIcon()> fallback, const QString& symbol)
{
    return QIcon(new ThemeIconEngine(themeName, std::make_shared<const std::function<QIcon()>>(std::move(fallback)),
                                     symbol.isEmpty() ? themeName : symbol));
}

bool hasSymbol(const QString& name)
{
    return !name.isEmpty() && QFile::exists(symbolPath(name));
}

QIcon symbolIcon(const QString& name)
{
    return hasSymbol(name) ? QIcon(new SymbolIconEngine(name)) : QIcon();
}

QIcon drawnIcon(const std::function<void(QPainter&, int size)>& draw)
{
    QIcon icon;
    for (int size : {16, 20, 24, 32}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QApplication::palette().color(QPalette::Text));
        draw(painter, size);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}
