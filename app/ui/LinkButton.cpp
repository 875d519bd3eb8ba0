/*
 * Draws a flat SymbolButton in the palette's link colour, or in the placeholder colour while
 * disabled. A 2-pixel margin is kept on every side for the focus frame, which is drawn only while
 * the button has focus.
 */
#include "ui/LinkButton.h"

#include <QStyleOptionFocusRect>
#include <QStylePainter>

namespace {

// Around the symbol and the text: room for the focus frame.
constexpr int margin = 2;

}  // namespace

LinkButton::LinkButton(const QIcon& icon, const QString& text, QWidget* parent)
    : SymbolButton(icon, text, 4, parent)
{
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
}

LinkButton::LinkButton(const QString& text, QWidget* parent)
    : LinkButton(QIcon(), text, parent)
{
}

QSize LinkButton::sizeHint() const
{
    return contentSize() + QSize(2 * margin, 2 * margin);
}

QRect LinkButton::contentRect() const
{
    return rect().adjusted(margin, margin, -margin, -margin);
}

void LinkButton::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QPalette colours = palette();
    // Only the copy's ButtonText changes, so drawContent uses the link colour while the widget's
    // own palette stays as set.
    colours.setColor(QPalette::ButtonText, palette().color(isEnabled() ? QPalette::Link : QPalette::PlaceholderText));
    drawContent(painter, colours);
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
}

#include "moc_LinkButton.cpp"
