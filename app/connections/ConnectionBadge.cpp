/*
 * Paints a square badge with rounded corners for a connection: a gradient from its color, with a
 * white symbol drawn from painter paths for its kind, a drive for SQLite and a cylinder split in
 * two for every other kind. The setters repaint only when the kind, color or size actually
 * changes; a size change also updates the geometry, because sizeHint derives from it. The square
 * is centered in whatever area the widget gets, so a layout that makes it larger only adds clear
 * margin.
 */
#include "connections/ConnectionBadge.h"

#include "connections/ConnectionColors.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>

#include <cmath>

ConnectionBadge::ConnectionBadge(const ConnectionConfig& config, qreal size, QWidget* parent)
    : QWidget(parent), kind_(config.kind), color_(config.color), size_(size)
{
    // The fixed policy keeps layouts at sizeHint, and the translucent background lets the parent
    // show outside the rounded corners.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TranslucentBackground);
}

void ConnectionBadge::setConfig(const ConnectionConfig& config)
{
    if (config.kind == kind_ && config.color == color_)
        return;
    kind_ = config.kind;
    color_ = config.color;
    update();
}

void ConnectionBadge::setBadgeSize(qreal size)
{
    if (size == size_)
        return;
    size_ = size;
    updateGeometry();
    update();
}

QString ConnectionBadge::symbolName() const
{
    return kind_ == DatabaseKind::sqlite ? QStringLiteral("externaldrive.fill")
                                         : QStringLiteral("cylinder.split.1x2.fill");
}

QSize ConnectionBadge::sizeHint() const
{
    // The side is rounded up, so a size of 18.5 asks for 19 pixels and the square is never
    // clipped.
    const int side = int(std::ceil(size_));
    return QSize(side, side);
}

void ConnectionBadge::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // In a 24-pixel-wide widget with a size of 20, the square starts 2 pixels in from the left.
    const QRectF square((width() - size_) / 2, (height() - size_) / 2, size_, size_);

    painter.setPen(Qt::NoPen);
    painter.setBrush(colorGradient(color_, square));
    painter.drawRoundedRect(square, cornerRadius(), cornerRadius());

    const qreal symbol = symbolPointSize();
    paintSymbol(
        painter, QRectF(square.center().x() - symbol / 2, square.center().y() - symbol / 2, symbol, symbol));
}

// Drawn rather than taken from a symbol font, which this platform does not have.
void ConnectionBadge::paintSymbol(QPainter& painter, const QRectF& box) const
{
    painter.setBrush(Qt::white);
    painter.setPen(Qt::NoPen);
    if (kind_ == DatabaseKind::sqlite) {
        // A drive: a flat box with a status light and a slot cut out.
        const QRectF body(box.left(), box.top() + box.height() * 0.25, box.width(), box.height() * 0.5);
        QPainterPath drive;
        drive.addRoundedRect(body, body.height() * 0.25, body.height() * 0.25);
        const qreal light = body.height() * 0.22;
        QPainterPath holes;
        // The light's radius is half its size plus half a pixel; the slot starts 14% in, runs 45%
        // of the width and is half the light's height tall.
        holes.addEllipse(
            QPointF(body.right() - body.width() * 0.18, body.center().y()), light / 2 + 0.5, light / 2 + 0.5);
        holes.addRect(QRectF(body.left() + body.width() * 0.14, body.center().y() - light / 4,
                             body.width() * 0.45, light / 2));
        painter.drawPath(drive.subtracted(holes));
        return;
    }
    // A cylinder split in two: its outline, with the lower rims of the top and of the
    // middle cut out as thin arcs.
    const qreal cap = box.height() * 0.3;
    QPainterPath cylinder;
    // The side rectangle runs from half a cap below the top to half a cap above the bottom, and
    // the two ellipses round it off; winding fill keeps the overlaps filled rather than cancelling
    // each other.
    cylinder.addRect(QRectF(box.left(), box.top() + cap / 2, box.width(), box.height() - cap));
    cylinder.addEllipse(QRectF(box.left(), box.bottom() - cap, box.width(), cap));
    cylinder.addEllipse(QRectF(box.left(), box.top(), box.width(), cap));
    cylinder.setFillRule(Qt::WindingFill);

    QPainterPath rims;
    const qreal middle = box.top() + (box.height() - cap) / 2;
    // For a box 20 high at top 0, cap is 6 and the two rim arcs start at 1.6 and at 7.
    for (qreal top : {box.top() + box.height() * 0.08, middle}) {
        const QRectF ellipse(box.left(), top, box.width(), cap);
        // Starting at 180 degrees and sweeping 180 more draws only the lower half of each ellipse,
        // since Qt measures angles counter-clockwise from three o'clock.
        rims.arcMoveTo(ellipse, 180);
        rims.arcTo(ellipse, 180, 180);
    }
    QPainterPathStroker stroker;
    // The rims are at least one pixel wide so that they stay visible on small badges.
    stroker.setWidth(std::max<qreal>(1.0, box.height() * 0.08));
    // The overlapping subpaths are merged into one outline first, so the stroked rims cut through
    // the whole shape.
    painter.drawPath(cylinder.simplified().subtracted(stroker.createStroke(rims)));
}

#include "moc_ConnectionBadge.cpp"
