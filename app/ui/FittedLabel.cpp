/*
 * Shows a stored whole text cut to the label's current contents width. setFittedText stores the
 * text and line count; fit uses linesOf for several lines or right elision for one, and resizes
 * and font changes run fit again.
 */
#include "ui/FittedLabel.h"

#include "ui/Labels.h"

#include <QEvent>
#include <QFontMetrics>

FittedLabel::FittedLabel(QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void FittedLabel::setFittedText(const QString& text, int lines)
{
    whole_ = text;
    // A count below 1, such as 0 or -3, is taken as 1.
    lines_ = std::max(1, lines);
    fit();
}

void FittedLabel::fit()
{
    const int width = contentsRect().width();
    const QString shown = lines_ > 1 ? linesOf(whole_, font(), width, lines_)
                                     : fontMetrics().elidedText(whole_, Qt::ElideRight, width);
    // The text is set only when it differs, so an unchanged fit does not update the label.
    if (shown != text())
        setText(shown);
}

void FittedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    fit();
}

void FittedLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        fit();
}

#include "moc_FittedLabel.cpp"
