#include "shell/AppMark.h"

#include <QGuiApplication>
#include <QIconEngine>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QThreadPool>

#include <future>
#include <memory>
#include <optional>

namespace {

const int iconSizes[] = {16, 32, 48, 64, 128, 256};

std::optional<std::future<QList<QImage>>>& preparedIcon()
{
    static std::optional<std::future<QList<QImage>>> prepared;
    return prepared;
}

// The connections window's large mark, at the primary screen's pixel ratio: drawn first, on
// the same thread as the icon's sizes.
std::optional<std::future<QImage>>& preparedMark()
{
    static std::optional<std::future<QImage>> prepared;
    return prepared;
}

qreal preparedMarkRatio = 1.0;

}  // namespace

QImage AppMark::image(int size, qreal devicePixelRatio)
{
    QImage image(QSize(size, size) * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(0, 0, size, size);
    QLinearGradient fill(box.topLeft(), box.bottomRight());
    fill.setColorAt(0, QColor(0x3b, 0x82, 0xf6));
    fill.setColorAt(1, QColor(0x1e, 0x3a, 0x8a));
    QPainterPath square;
    square.addRoundedRect(box.adjusted(1, 1, -1, -1), size * 0.22, size * 0.22);
    p.fillPath(square, fill);

    // A cylinder of three stacked discs.
    const qreal w = size * 0.5;
    const qreal h = size * 0.14;
    const qreal left = (size - w) / 2;
    const qreal top = size * 0.24;
    const qreal body = size * 0.44;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 235));
    QPainterPath cylinder;
    cylinder.addRect(QRectF(left, top + h / 2, w, body));
    cylinder.addEllipse(QRectF(left, top + body, w, h));
    p.drawPath(cylinder.simplified());
    p.setBrush(QColor(0x93, 0xc5, 0xfd));
    p.drawEllipse(QRectF(left, top, w, h));
    QPen ring(QColor(0x1e, 0x3a, 0x8a), qMax(1.0, size * 0.02));
    p.setPen(ring);
    p.setBrush(Qt::NoBrush);
    for (qreal y : {top + body * 0.36, top + body * 0.72})
        p.drawArc(QRectF(left, y, w, h), 180 * 16, 180 * 16);
    p.end();
    return image;
}

QPixmap AppMark::pixmap(int size, qreal devicePixelRatio)
{
    return QPixmap::fromImage(image(size, devicePixelRatio));
}

void AppMark::prepareIcon()
{
    if (preparedIcon())
        return;
    preparedMarkRatio = qApp ? qApp->devicePixelRatio() : 1.0;
    auto mark = std::make_shared<std::promise<QImage>>();
    auto sizes = std::make_shared<std::promise<QList<QImage>>>();
    preparedMark() = mark->get_future();
    preparedIcon() = sizes->get_future();
    // On a thread of Qt's own pool: its raster engine spreads a tall fill over that pool's
    // threads unless it already runs on one, and starting those threads would cost more than
    // the fills save.
    QThreadPool::globalInstance()->start([mark, sizes, ratio = preparedMarkRatio] {
        mark->set_value(image(markSize, ratio));
        QList<QImage> images;
        for (int size : iconSizes)
            images.append(image(size));
        sizes->set_value(std::move(images));
    });
}

QPixmap AppMark::markPixmap(qreal devicePixelRatio)
{
    std::optional<std::future<QImage>>& prepared = preparedMark();
    if (prepared && prepared->valid() && devicePixelRatio == preparedMarkRatio)
        return QPixmap::fromImage(prepared->get());
    return pixmap(markSize, devicePixelRatio);
}

namespace {

// The mark at the icon's sizes, drawn when asked. Sizes drawn ahead (by prepareIcon) are
// handed out once: the window system keeps its own copy of a window's icon, so holding
// them for the window's lifetime would only keep a quarter megabyte dirty.
class MarkIconEngine final : public QIconEngine {
public:
    explicit MarkIconEngine(QList<QImage> prepared)
        : prepared_(std::move(prepared))
    {
    }

    QIconEngine* clone() const override { return new MarkIconEngine(prepared_); }
    QString key() const override { return QStringLiteral("OvrinMark"); }
    bool isNull() override { return false; }
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        const int side = qMin(rect.width(), rect.height());
        const QPixmap drawn = scaledPixmap(QSize(side, side) * ratio, mode, state, ratio);
        painter->drawPixmap(QRect(rect.center() - QPoint(side / 2, side / 2), QSize(side, side)), drawn);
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
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode, QIcon::State, qreal) override
    {
        const int side = qMax(1, qMin(size.width(), size.height()));
        for (qsizetype i = 0; i < prepared_.size(); ++i) {
            if (prepared_[i].width() == side) {
                QPixmap taken = QPixmap::fromImage(prepared_.takeAt(i));
                return taken;
            }
        }
        return AppMark::pixmap(side);
    }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        QList<QSize> sizes;
        for (int size : iconSizes)
            sizes.append(QSize(size, size));
        return sizes;
    }

private:
    QList<QImage> prepared_;
};

}  // namespace

QIcon AppMark::icon()
{
    QList<QImage> prepared;
    // Drawing only: the wait, if any, is for the rest of that work, never for a disk.
    if (std::optional<std::future<QList<QImage>>>& ahead = preparedIcon(); ahead && ahead->valid())
        prepared = ahead->get();
    return QIcon(new MarkIconEngine(std::move(prepared)));
}
