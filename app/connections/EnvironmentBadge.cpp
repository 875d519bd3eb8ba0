#include "connections/EnvironmentBadge.h"

#include "connections/ConnectionColors.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

EnvironmentBadge::EnvironmentBadge(ConnectionEnvironment environment, ConnectionColor color, QWidget* parent)
    : QWidget(parent), environment_(environment), color_(color)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TranslucentBackground);
    updateVisibility();
}

void EnvironmentBadge::setEnvironment(ConnectionEnvironment environment)
{
    if (environment == environment_)
        return;
    environment_ = environment;
    updateGeometry();
    updateVisibility();
    update();
}

void EnvironmentBadge::setColor(ConnectionColor color)
{
    if (color == color_)
        return;
    color_ = color;
    update();
}

QString EnvironmentBadge::text() const
{
    return badgeText(environment_);
}

QFont EnvironmentBadge::labelFont() const
{
    QFont font = this->font();
    font.setPointSizeF(9);
    font.setBold(true);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    return font;
}

QSize EnvironmentBadge::sizeHint() const
{
    if (environment_ == ConnectionEnvironment::none)
        return QSize(0, 0);
    const QFontMetricsF metrics(labelFont());
    return QSize(int(std::ceil(metrics.horizontalAdvance(text()))) + 2 * horizontalPadding,
                 int(std::ceil(metrics.height())) + 2 * verticalPadding);
}

// A hidden widget is skipped by layouts, so a row keeps no gap for it. Only a hide made
// here is undone here, and never by turning a badge without a parent into a window.
void EnvironmentBadge::updateVisibility()
{
    if (environment_ == ConnectionEnvironment::none) {
        hide();
        hiddenForNone_ = true;
    } else if (hiddenForNone_ && parentWidget()) {
        hiddenForNone_ = false;
        show();
    }
}

bool EnvironmentBadge::event(QEvent* event)
{
    if (event->type() == QEvent::ParentChange)
        updateVisibility();
    return QWidget::event(event);
}

void EnvironmentBadge::paintEvent(QPaintEvent*)
{
    if (environment_ == ConnectionEnvironment::none)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor color = displayColor(color_);
    QColor fill = color;
    fill.setAlphaF(fillOpacity);
    const QRectF capsule = QRectF(rect());
    const qreal radius = capsule.height() / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(capsule, radius, radius);

    painter.setFont(labelFont());
    painter.setPen(color);
    painter.drawText(capsule, Qt::AlignCenter, text());
}

#include "moc_EnvironmentBadge.cpp"
