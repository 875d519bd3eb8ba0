#include "platform/ThemeIcon.h"

#include <QApplication>
#include <QIconEngine>
#include <QPalette>
#include <QPixmap>

#include <memory>
#include <optional>

namespace {

class ThemeIconEngine final : public QIconEngine {
public:
    ThemeIconEngine(QString themeName, std::shared_ptr<const std::function<QIcon()>> fallback)
        : themeName_(std::move(themeName))
        , fallback_(std::move(fallback))
    {
    }

    QIconEngine* clone() const override
    {
        auto* copy = new ThemeIconEngine(themeName_, fallback_);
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
                themed = (*fallback_)();
            icon_ = std::move(themed);
        }
        return *icon_;
    }

    QString themeName_;
    std::shared_ptr<const std::function<QIcon()>> fallback_;
    std::optional<QIcon> icon_;
};

}  // namespace

QIcon themeIcon(const QString& themeName, std::function<QIcon()> fallback)
{
    return QIcon(new ThemeIconEngine(themeName, std::make_shared<const std::function<QIcon()>>(std::move(fallback))));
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
