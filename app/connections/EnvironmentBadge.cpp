/*
 * Draws a connection's environment label as a rounded capsule. Normally the capsule has a faint
 * fill in the connection colour with coloured text; on a selected row it has a solid fill with
 * black or white text, chosen by contrast. Its size comes from the bold 9-point label font plus
 * fixed padding. The badge hides itself through updateVisibility whenever the environment is none,
 * and checks again when its parent changes.
 */
#include "connections/EnvironmentBadge.h"

#include "connections/ConnectionColors.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace {

// Relative luminance of an sRGB colour: each channel is linearised, then weighted with green most
// and blue least.
double luminance(const QColor& c)
{
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// Black or white, whichever stands out more from `fill` (at least 4.5:1 on any colour).
QColor readableOn(const QColor& fill)
{
    const double l = luminance(fill);
    // Compares contrast against black, (l+0.05)/0.05, with contrast against white, 1.05/(l+0.05).
    // For pure red, l is 0.2126, which gives 5.25 against 4.0, so the text is black.
    return (l + 0.05) / 0.05 >= 1.05 / (l + 0.05) ? QColor(Qt::black) : QColor(Qt::white);
}

}  // namespace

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
    // The size hint depends on the environment's text, so the layout must ask for it again.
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

void EnvironmentBadge::setOnSelection(bool on)
{
    if (on == onSelection_)
        return;
    onSelection_ = on;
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
    // A zero size as well as hiding, so no layout keeps room for it.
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
    // Off a selection only the fill is faint; the text keeps the full colour.
    if (!onSelection_)
        fill.setAlphaF(fillOpacity);
    const QRectF capsule = QRectF(rect());
    // A radius of half the height makes both ends fully round.
    const qreal radius = capsule.height() / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(capsule, radius, radius);

    painter.setFont(labelFont());
    painter.setPen(onSelection_ ? readableOn(color) : color);
    painter.drawText(capsule, Qt::AlignCenter, text());
}

#include "moc_EnvironmentBadge.cpp"
