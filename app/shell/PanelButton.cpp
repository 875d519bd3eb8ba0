/*
 * Sizes and paints the side-panel button, leaving the icon and title to SymbolButton's
 * drawContent. sizeHint and contentRect share the frame and padding constants, so the measured and
 * drawn content agree. The prominent button paints its own rounded fill and focus ring, while the
 * plain one uses the style's bevel.
 */
#include "shell/PanelButton.h"

#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace {

// The frame (the prominent button's focus ring), the padding inside it, and the room
// between the symbol and the title.
constexpr int frame = 2;
constexpr int topPadding = 6;
constexpr int gap = 6;
constexpr qreal radius = 6;

}  // namespace

PanelButton::PanelButton(const QString& title, const QIcon& icon, bool prominent, QWidget* parent)
    : SymbolButton(icon, title, gap, parent), prominent_(prominent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMinimumHeight(34);
    setIconSize(QSize(18, 18));
    if (prominent) {
        QFont heavier = font();
        heavier.setWeight(QFont::DemiBold);
        setFont(heavier);
    }
}

void PanelButton::setCentred(bool centred)
{
    centred_ = centred;
    updateGeometry();
    update();
}

QSize PanelButton::sizeHint() const
{
    // For example, a content size of 100×18 with side padding 12 gives 100+2×(2+12)=128 by
    // 18+2×(2+6)=34. The result is then grown to at least the minimum size.
    return (contentSize() + QSize(2 * (frame + sidePadding()), 2 * (frame + topPadding))).expandedTo(minimumSize());
}

QRect PanelButton::contentRect() const
{
    QRect inner = rect().adjusted(frame + sidePadding(), frame, -(frame + sidePadding()), -frame);
    const int width = contentSize().width();
    // Centring moves only the left edge, so content 100 wide in an inner width of 200 starts 50
    // pixels further in. Content wider than the inner rectangle stays at the leading edge.
    if (centred_ && width < inner.width())
        inner.setLeft(inner.left() + (inner.width() - width) / 2);
    return inner;
}

void PanelButton::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QPalette colours = palette();
    if (prominent_) {
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor fill = palette().color(QPalette::Highlight);
        painter.setPen(Qt::NoPen);
        // A pressed button is shown by darkening the fill, since no style bevel is drawn here.
        painter.setBrush(isDown() ? fill.darker(115) : fill);
        painter.drawRoundedRect(QRectF(rect()), radius, radius);
        if (hasFocus()) {
            // The pen of width frame is centred on its path, so insetting by half keeps the whole
            // ring inside the button. Lowering the radius by the same half keeps it parallel to
            // the fill's corners.
            constexpr qreal half = frame / 2.0;
            painter.setPen(QPen(QColor(255, 255, 255, 217), frame));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), radius - half, radius - half);
        }
        // Only the local palette copy changes, so drawContent draws the title in the
        // highlighted-text colour over the fill.
        colours.setColor(QPalette::ButtonText, palette().color(QPalette::HighlightedText));
    } else {
        QStyleOptionButton option;
        initStyleOption(&option);
        painter.drawControl(QStyle::CE_PushButtonBevel, option);
    }
    drawContent(painter, colours);
}

#include "moc_PanelButton.cpp"
