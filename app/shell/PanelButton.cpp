#include "shell/PanelButton.h"

#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QtMath>

namespace {

// The frame (the prominent button's focus ring), the padding inside it, and the room
// between the symbol and the title.
constexpr int frame = 2;
constexpr int topPadding = 6;
constexpr int gap = 6;
constexpr qreal radius = 6;

}  // namespace

PanelButton::PanelButton(const QString& title, const QIcon& icon, bool prominent, QWidget* parent)
    : QPushButton(icon, title, parent), prominent_(prominent)
{
    setAccessibleName(title);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMinimumHeight(34);
    setIconSize(QSize(18, 18));
    setAutoDefault(false);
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

int PanelButton::contentWidth() const
{
    // Rounded up: a title a fraction wider than its rounded width would be shortened.
    const int title = qCeil(QFontMetricsF(font()).horizontalAdvance(text()));
    return icon().isNull() ? title : iconSize().width() + gap + title;
}

QSize PanelButton::sizeHint() const
{
    int height = qCeil(QFontMetricsF(font()).height());
    if (!icon().isNull())
        height = qMax(height, iconSize().height());
    return QSize(contentWidth() + 2 * (frame + sidePadding()), height + 2 * (frame + topPadding)).expandedTo(minimumSize());
}

QSize PanelButton::minimumSizeHint() const
{
    return sizeHint();
}

QRect PanelButton::iconRect() const
{
    QRect inner = rect().adjusted(frame + sidePadding(), frame, -(frame + sidePadding()), -frame);
    if (centred_ && contentWidth() < inner.width())
        inner.setLeft(inner.left() + (inner.width() - contentWidth()) / 2);
    if (icon().isNull())
        return QRect(inner.topLeft(), QSize(0, inner.height()));
    return {QPoint(inner.left(), inner.center().y() - iconSize().height() / 2 + 1), iconSize()};
}

QRect PanelButton::textRect() const
{
    QRect inner = rect().adjusted(frame + sidePadding(), frame, -(frame + sidePadding()), -frame);
    inner.setLeft(icon().isNull() ? iconRect().left() : iconRect().right() + 1 + gap);
    return inner;
}

QString PanelButton::shownText() const
{
    return fontMetrics().elidedText(text(), Qt::ElideRight, textRect().width());
}

void PanelButton::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QPalette colours = palette();
    if (prominent_) {
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor fill = palette().color(QPalette::Highlight);
        painter.setPen(Qt::NoPen);
        painter.setBrush(isDown() ? fill.darker(115) : fill);
        painter.drawRoundedRect(QRectF(rect()), radius, radius);
        if (hasFocus()) {
            constexpr qreal half = frame / 2.0;
            painter.setPen(QPen(QColor(255, 255, 255, 217), frame));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), radius - half, radius - half);
        }
        colours.setColor(QPalette::ButtonText, palette().color(QPalette::HighlightedText));
    } else {
        QStyleOptionButton option;
        initStyleOption(&option);
        painter.drawControl(QStyle::CE_PushButtonBevel, option);
    }
    if (!icon().isNull())
        icon().paint(&painter, iconRect(), Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
    painter.drawItemText(textRect(), Qt::AlignLeft | Qt::AlignVCenter, colours, isEnabled(), shownText(),
                         QPalette::ButtonText);
}

#include "moc_PanelButton.cpp"
