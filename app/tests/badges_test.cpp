// The two badges, painted under the offscreen platform.
#include "connections/ConnectionBadge.h"
#include "connections/ConnectionColors.h"
#include "connections/EnvironmentBadge.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>

namespace {

// Draws the widget at its size hint onto a transparent image and returns it without premultiplied
// alpha, so a half-transparent pixel's RGB reads as its true colour and can be compared with
// displayColor.
QImage rendered(QWidget& widget)
{
    // Resizing first makes the image the hinted size, 40 by 40 for a badge of size 40.
    widget.resize(widget.sizeHint());
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    // Unpainted pixels keep alpha 0, which the corner checks rely on.
    image.fill(Qt::transparent);
    // DrawChildren alone leaves out DrawWindowBackground, so only the widget's own painting
    // reaches the image.
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image.convertToFormat(QImage::Format_ARGB32);
}

// Compares red, green and blue only, each within the tolerance; alpha is ignored.
bool near(QColor a, QColor b, int tolerance = 24)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

int countPixels(const QImage& image, const std::function<bool(QColor)>& test)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += test(QColor::fromRgba(image.pixel(x, y)).toRgb()) ? 1 : 0;
    return n;
}

}  // namespace

TEST(ConnectionBadge, SizeCornerAndSymbolFollowTheSizeAndKind)
{
    ConnectionConfig lite;
    lite.kind = DatabaseKind::sqlite;
    lite.useSSH = true;  // other fields do not matter
    lite.host = QStringLiteral("somewhere");
    ConnectionBadge badge(lite, 32);
    EXPECT_EQ(badge.sizeHint(), QSize(32, 32));
    // Both scale with the size: 32 × 0.28 = 8.96 for the corner, 32 × 0.42 = 13.44 for the symbol.
    EXPECT_DOUBLE_EQ(badge.cornerRadius(), 8.96);
    EXPECT_DOUBLE_EQ(badge.symbolPointSize(), 13.44);
    EXPECT_EQ(badge.symbolName(), "externaldrive.fill");

    // setConfig swaps the symbol on the same badge; setBadgeSize then changes the geometry, and
    // 18.5 gives a hint of 19 by 19.
    badge.setConfig(ConnectionConfig());
    EXPECT_EQ(badge.symbolName(), "cylinder.split.1x2.fill");
    badge.setBadgeSize(18.5);
    EXPECT_EQ(badge.sizeHint(), QSize(19, 19));
    EXPECT_DOUBLE_EQ(badge.cornerRadius(), 18.5 * 0.28);
}

TEST(ConnectionBadge, PaintsItsColourWithRoundedCornersAndAWhiteSymbol)
{
    // Two colours times two kinds: four badges, each checked the same way.
    for (ConnectionColor color : {ConnectionColor::gray, ConnectionColor::teal}) {
        for (DatabaseKind kind : {DatabaseKind::sqlite, DatabaseKind::postgres}) {
            ConnectionConfig config;
            config.color = color;
            config.kind = kind;
            ConnectionBadge badge(config, 40);
            const QImage image = rendered(badge);
            ASSERT_EQ(image.size(), QSize(40, 40));
            // Corners lie outside the rounded square; the edges' middles inside it.
            EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
            EXPECT_EQ(qAlpha(image.pixel(39, 39)), 0);
            // (2, 20) lies in the middle of the left edge, (20, 38) in the middle of the bottom
            // edge.
            EXPECT_TRUE(near(QColor(image.pixel(2, 20)), displayColor(color)));
            EXPECT_TRUE(near(QColor(image.pixel(20, 38)), displayColor(color)));
            // The symbol sits in the middle, in white.
            const int white = countPixels(image, [](QColor c) { return near(c, Qt::white, 10); });
            // Between 40 and 400 white pixels, 400 being a quarter of the 1600: a symbol is drawn
            // but does not fill the badge.
            EXPECT_GT(white, 40);
            EXPECT_LT(white, 40 * 40 / 4);
        }
    }
}

TEST(EnvironmentBadge, NoneTakesNoSpaceOthersShowTheirLabel)
{
    // Label, badge, label in a row with spacing 8 and no margins, so the labels' positions show
    // how much room the badge takes.
    QWidget row;
    auto* layout = new QHBoxLayout(&row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* before = new QLabel(QStringLiteral("Navn"));
    auto* badge = new EnvironmentBadge(ConnectionEnvironment::none, ConnectionColor::teal);
    auto* after = new QLabel(QStringLiteral("Mere"));
    layout->addWidget(before);
    layout->addWidget(badge);
    layout->addWidget(after);
    layout->addStretch();
    row.resize(400, 40);
    row.show();
    QApplication::processEvents();

    EXPECT_FALSE(badge->isVisible());
    EXPECT_EQ(badge->sizeHint(), QSize(0, 0));
    EXPECT_EQ(badge->text(), "");
    // right() + 1 is the first column past the first label; with one spacing of 8 and no more, the
    // hidden badge takes neither width nor a spacing of its own.
    EXPECT_EQ(after->x(), before->geometry().right() + 1 + 8);

    badge->setEnvironment(ConnectionEnvironment::staging);
    QApplication::processEvents();
    EXPECT_TRUE(badge->isVisible());
    EXPECT_EQ(badge->text(), "STAGING");
    const QFont font = badge->labelFont();
    // The label font is 9 points, bold, with 0.5 letter spacing.
    EXPECT_DOUBLE_EQ(font.pointSizeF(), 9);
    EXPECT_TRUE(font.bold());
    EXPECT_DOUBLE_EQ(font.letterSpacing(), 0.5);
    EXPECT_GT(after->x(), badge->geometry().right());

    badge->setEnvironment(ConnectionEnvironment::production);
    EXPECT_EQ(badge->text(), "PRODUKTION");
    // Back to none, the row returns to the layout it had before.
    badge->setEnvironment(ConnectionEnvironment::none);
    QApplication::processEvents();
    EXPECT_FALSE(badge->isVisible());
    EXPECT_EQ(after->x(), before->geometry().right() + 1 + 8);
}

// The label is drawn whole inside the capsule, clear of its ends, and the capsule is not much
// wider than the label: measured on the painted pixels.
TEST(EnvironmentBadge, LabelFitsTheCapsuleWithRoomAtTheEnds)
{
    // Every environment that has a label.
    for (ConnectionEnvironment environment : allCases<ConnectionEnvironment>()) {
        if (environment == ConnectionEnvironment::none)
            continue;
        SCOPED_TRACE(badgeText(environment).toStdString());
        QWidget holder;
        EnvironmentBadge badge(environment, ConnectionColor::blue, &holder);
        const QImage image = rendered(badge);
        // The label is opaque; the capsule's fill is faint.
        QRect ink;
        // The ink box is the bounding box of pixels above alpha 160: the opaque label, not the
        // faint fill.
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(image.pixel(x, y)) > 160)
                    ink |= QRect(x, y, 1, 1);
        ASSERT_FALSE(ink.isEmpty());
        // At least 4 pixels clear at each end, and the capsule at most 16 pixels wider than the
        // ink: a label 50 wide allows a capsule up to 66.
        EXPECT_GE(ink.left(), 4);
        EXPECT_GE(image.width() - 1 - ink.right(), 4);
        EXPECT_LE(image.width() - ink.width(), 2 * 6 + 4);
        // At least one clear row above and below the label.
        EXPECT_GE(ink.top(), 1);
        EXPECT_GE(image.height() - 1 - ink.bottom(), 1);
        // The whole label: at least the width of its letters in the label's font.
        EXPECT_GE(ink.width(), QFontMetrics(badge.labelFont()).tightBoundingRect(badge.text()).width() - 2);
    }
}

TEST(EnvironmentBadge, CapsuleAndTextTakeTheConnectionsColour)
{
    QWidget holder;
    EnvironmentBadge badge(ConnectionEnvironment::production, ConnectionColor::teal, &holder);
    const QImage image = rendered(badge);
    const QColor teal = displayColor(ConnectionColor::teal);
    const QColor red = displayColor(ConnectionColor::red);

    // The capsule's fill is the colour at 0.18 opacity; its rounded ends leave the corners clear.
    const QColor fill = QColor::fromRgba(image.pixel(image.width() / 2, 1));
    EXPECT_NEAR(fill.alphaF(), 0.18, 0.02);
    // This works because rendered returns straight alpha; premultiplied values would be scaled by
    // the 0.18.
    EXPECT_TRUE(near(QColor(fill.red(), fill.green(), fill.blue()), teal, 6)) << fill.name().toStdString();
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(image.pixel(image.width() - 1, image.height() - 1)), 0);

    // The text is drawn in the colour itself at full opacity, never in the environment's red.
    const int textPixels = countPixels(image, [&](QColor c) { return c.alpha() == 255 && near(c, teal, 30); });
    EXPECT_GT(textPixels, 10);
    // Production turns nothing red: no pixel over half opaque lies near red.
    EXPECT_EQ(countPixels(image, [&](QColor c) { return c.alpha() > 128 && near(c, red, 30); }), 0);
}
