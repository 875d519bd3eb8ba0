#include "shell/AppMark.h"

#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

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
    preparedMark() = mark->get_future();
    preparedIcon() = std::async(std::launch::async, [mark, ratio = preparedMarkRatio] {
        mark->set_value(image(markSize, ratio));
        QList<QImage> images;
        for (int size : iconSizes)
            images.append(image(size));
        return images;
    });
}

QPixmap AppMark::markPixmap(qreal devicePixelRatio)
{
    std::optional<std::future<QImage>>& prepared = preparedMark();
    if (prepared && prepared->valid() && devicePixelRatio == preparedMarkRatio)
        return QPixmap::fromImage(prepared->get());
    return pixmap(markSize, devicePixelRatio);
}

QIcon AppMark::icon()
{
    QIcon icon;
    if (std::optional<std::future<QList<QImage>>>& prepared = preparedIcon(); prepared && prepared->valid()) {
        // Drawing only: the wait, if any, is for the rest of that work, never for a disk.
        for (const QImage& image : prepared->get())
            icon.addPixmap(QPixmap::fromImage(image));
        return icon;
    }
    for (int size : iconSizes)
        icon.addPixmap(pixmap(size));
    return icon;
}
