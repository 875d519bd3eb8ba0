#include "shell/AppMark.h"

#include <QGuiApplication>
#include <QIconEngine>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QThreadPool>
#include <QTimer>

#include <future>
#include <memory>
#include <optional>
#include <vector>

namespace {

const int iconSizes[] = {16, 32, 48, 64, 128, 256};

// The connections window's large mark, at the primary screen's pixel ratio, drawn on another
// thread while the window is built.
std::optional<std::future<AppMark::Drawn>>& preparedMark()
{
    static std::optional<std::future<AppMark::Drawn>> prepared;
    return prepared;
}

// One pass of a box blur of the given radius along rows or columns, edges treated as
// transparent.
void boxBlur(std::vector<int>& alpha, int width, int height, int radius, bool rows)
{
    const int lines = rows ? height : width;
    const int length = rows ? width : height;
    const int step = rows ? 1 : width;
    const int span = 2 * radius + 1;
    // A copy of one line with `radius` transparent cells at each end, which stay zero.
    std::vector<int> line(size_t(length) + size_t(span), 0);
    for (int l = 0; l < lines; ++l) {
        int* first = alpha.data() + (rows ? l * width : l);
        for (int i = 0; i < length; ++i)
            line[size_t(i + radius)] = first[i * step];
        int sum = 0;
        for (int i = 0; i < span - 1; ++i)
            sum += line[size_t(i)];
        for (int i = 0; i < length; ++i) {
            sum += line[size_t(i + span - 1)];
            first[i * step] = sum / span;
            sum -= line[size_t(i)];
        }
    }
}

// The mark's soft shadow: black at the effect's 18% under its shape, spread by three box
// blurs (close to a Gaussian), in an image shadowMargin points larger on every side.
QImage markShadow(const QImage& mark)
{
    const qreal ratio = mark.devicePixelRatio();
    const int margin = qRound(AppMark::shadowMargin * ratio);
    const int width = mark.width() + 2 * margin;
    const int height = mark.height() + 2 * margin;
    std::vector<int> alpha(size_t(width) * size_t(height), 0);
    for (int y = 0; y < mark.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(mark.constScanLine(y));
        for (int x = 0; x < mark.width(); ++x)
            alpha[size_t(y + margin) * size_t(width) + size_t(x + margin)] = qAlpha(line[x]) * 46 / 255;
    }
    const int radius = qMax(1, qRound(6 * ratio));
    for (int pass = 0; pass < 3; ++pass) {
        boxBlur(alpha, width, height, radius, true);
        boxBlur(alpha, width, height, radius, false);
    }
    QImage shadow(width, height, QImage::Format_ARGB32_Premultiplied);
    shadow.setDevicePixelRatio(ratio);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(shadow.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = qRgba(0, 0, 0, alpha[size_t(y) * size_t(width) + size_t(x)]);
    }
    return shadow;
}

AppMark::Drawn drawMark(qreal devicePixelRatio)
{
    QImage mark = AppMark::image(AppMark::markSize, devicePixelRatio);
    QImage shadow = markShadow(mark);
    return {std::move(mark), std::move(shadow)};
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

void AppMark::prepareMark()
{
    if (preparedMark())
        return;
    preparedMarkRatio = qApp ? qApp->devicePixelRatio() : 1.0;
    auto mark = std::make_shared<std::promise<Drawn>>();
    preparedMark() = mark->get_future();
    // On a thread of Qt's own pool: its raster engine spreads a tall fill over that pool's
    // threads unless it already runs on one, and starting those threads would cost more than
    // the fills save.
    QThreadPool::globalInstance()->start([mark, ratio = preparedMarkRatio] { mark->set_value(drawMark(ratio)); });
}

AppMark::Drawn AppMark::largeMark(qreal devicePixelRatio)
{
    std::optional<std::future<Drawn>>& prepared = preparedMark();
    if (prepared && prepared->valid() && devicePixelRatio == preparedMarkRatio)
        return prepared->get();
    return drawMark(devicePixelRatio);
}

namespace {

// The mark at the icon's sizes, drawn when asked: the window system keeps its own copy of a
// window's icon, so nothing is held here. Sizes drawn ahead are taken from `drawn` while it
// holds them.
class MarkIconEngine final : public QIconEngine {
public:
    explicit MarkIconEngine(std::shared_ptr<const QList<QImage>> drawn = {})
        : drawn_(std::move(drawn))
    {
    }
    QIconEngine* clone() const override { return new MarkIconEngine(drawn_); }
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
        if (drawn_) {
            for (const QImage& image : *drawn_)
                if (image.width() == side)
                    return QPixmap::fromImage(image);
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
    std::shared_ptr<const QList<QImage>> drawn_;
};

}  // namespace

QIcon AppMark::icon()
{
    return QIcon(new MarkIconEngine);
}

void AppMark::drawIcon(std::function<void(const QIcon&)> apply)
{
    // On a thread of Qt's pool, as the large mark: its fills are not spread over more threads.
    QThreadPool::globalInstance()->start([apply = std::move(apply)] {
        auto drawn = std::make_shared<QList<QImage>>();
        for (int size : iconSizes)
            drawn->append(image(size));
        QMetaObject::invokeMethod(
            qApp,
            [apply, drawn] {
                // A timer object, not a posted call (nor singleShot(0), which posts one): a
                // posted call runs ahead of repaints already asked for, which wait at a lower
                // priority; the timer fires once they are handled, so the focus frame a
                // window's activation brings goes out before the icon is converted and sent.
                auto* timer = new QTimer(qApp);
                timer->setSingleShot(true);
                QObject::connect(timer, &QTimer::timeout, timer, [timer, apply, drawn] {
                    apply(QIcon(new MarkIconEngine(drawn)));
                    // The window system has its copy; whatever still holds the icon draws anew.
                    drawn->clear();
                    timer->deleteLater();
                });
                timer->start(0);
            },
            Qt::QueuedConnection);
    });
}
