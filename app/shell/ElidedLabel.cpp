/*
 * Draws one line of text cut to the widget's current width with the chosen elide mode. The
 * preferred size is the full text's width, but any width is accepted.
 */
#include "shell/ElidedLabel.h"

#include "shell/ShellLabels.h"

#include <QPainter>

ElidedLabel::ElidedLabel(const QString& text, Qt::TextElideMode mode, QWidget* parent)
    : QWidget(parent)
    , text_(text)
    , mode_(mode)
{
    setToolTip(text);
    setAccessibleName(text);
    // An Ignored horizontal policy lets layouts give it less than sizeHint. The height stays at
    // one line.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void ElidedLabel::setText(const QString& text)
{
    // The same text again changes nothing, so no relayout or repaint is triggered.
    if (text == text_)
        return;
    text_ = text;
    setToolTip(plainToolTip(text));
    setAccessibleName(text);
    updateGeometry();
    update();
}

QString ElidedLabel::shownText() const
{
    // Eliding is done on each call against the current width, so a resize shortens the text anew
    // at the next paint.
    return fontMetrics().elidedText(text_, mode_, width());
}

QSize ElidedLabel::sizeHint() const
{
    return {fontMetrics().horizontalAdvance(text_), fontMetrics().height()};
}

QSize ElidedLabel::minimumSizeHint() const
{
    return {fontMetrics().horizontalAdvance(QStringLiteral("……")), fontMetrics().height()};
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
}
