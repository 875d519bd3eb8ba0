#include "ui/ElidedLabel.h"

#include "ui/Labels.h"

#include <QPainter>

#include <cmath>

ElidedLabel::ElidedLabel(const QString& text, Qt::TextElideMode mode, QWidget* parent)
    : QWidget(parent), text_(text), mode_(mode)
{
    setPlainToolTip(this, text);
    setAccessibleName(text);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void ElidedLabel::setText(const QString& text)
{
    if (text == text_)
        return;
    text_ = text;
    setPlainToolTip(this, text);
    setAccessibleName(text);
    updateGeometry();
    update();
}

QString ElidedLabel::shownText() const
{
    return fontMetrics().elidedText(text_, mode_, width());
}

namespace {

// The font's height leaves the underscore of some fonts just below the last row: one line
// with room for the lowest mark and a pixel either side.
int lineHeight(const QFontMetrics& metrics)
{
    const int below = qMax(metrics.descent(), metrics.boundingRect(QLatin1Char('_')).bottom() + 1);
    return metrics.ascent() + below + 2;
}

}  // namespace

QSize ElidedLabel::sizeHint() const
{
    // Whole pixels enough for the text's fractions of one: elidedText measures those too.
    return {int(std::ceil(QFontMetricsF(font()).horizontalAdvance(text_))), lineHeight(fontMetrics())};
}

QSize ElidedLabel::minimumSizeHint() const
{
    return {fontMetrics().horizontalAdvance(QStringLiteral("……")), lineHeight(fontMetrics())};
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    // The baseline a pixel below the top margin, so marks under it stay inside.
    painter.drawText(QPoint(0, 1 + fontMetrics().ascent()), shownText());
}

#include "moc_ElidedLabel.cpp"
