#include "connections/ConnectionColors.h"

#include <algorithm>
#include <charconv>
#include <cmath>

QColor displayColor(ConnectionColor color)
{
    // The platform's standard palette, so the nine stay distinct and gray stays neutral.
    switch (color) {
    case ConnectionColor::gray:
        return QColor(142, 142, 147);
    case ConnectionColor::red:
        return QColor(255, 59, 48);
    case ConnectionColor::orange:
        return QColor(255, 149, 0);
    case ConnectionColor::yellow:
        return QColor(255, 204, 0);
    case ConnectionColor::green:
        return QColor(52, 199, 89);
    case ConnectionColor::teal:
        return QColor(48, 176, 199);
    case ConnectionColor::blue:
        return QColor(0, 122, 255);
    case ConnectionColor::purple:
        return QColor(175, 82, 222);
    case ConnectionColor::pink:
        return QColor(255, 45, 85);
    }
    return QColor(142, 142, 147);
}

std::optional<ConnectionColor> colorForHex(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    QStringView t(*text);
    auto isBlank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (!t.isEmpty() && isBlank(t.front()))
        t = t.mid(1);
    while (!t.isEmpty() && isBlank(t.back()))
        t.chop(1);
    if (t.isEmpty())
        return std::nullopt;
    if (t.front() == QLatin1Char('#'))
        t = t.mid(1);
    if (t.size() < 6)
        return std::nullopt;
    t = t.first(6);

    const QByteArray digits = t.toLatin1();
    const char* begin = digits.constData();
    const char* end = begin + digits.size();
    if (*begin == '+')
        ++begin;
    unsigned value = 0;
    auto [stop, error] = std::from_chars(begin, end, value, 16);
    if (error != std::errc() || stop != end || begin == end)
        return std::nullopt;

    const double red = double((value >> 16) & 0xff) / 255.0;
    const double green = double((value >> 8) & 0xff) / 255.0;
    const double blue = double(value & 0xff) / 255.0;
    const double max = std::max({red, green, blue});
    const double min = std::min({red, green, blue});
    const double chroma = max - min;
    if (chroma < 0.12)
        return ConnectionColor::gray;

    double h;
    if (max == red)
        h = (green - blue) / chroma;
    else if (max == green)
        h = (blue - red) / chroma + 2;
    else
        h = (red - green) / chroma + 4;
    double hue = std::fmod(h * 60, 360);
    if (hue < 0)
        hue += 360;

    if (hue < 15 || hue >= 345)
        return ConnectionColor::red;
    if (hue < 40)
        return ConnectionColor::orange;
    if (hue < 65)
        return ConnectionColor::yellow;
    if (hue < 160)
        return ConnectionColor::green;
    if (hue < 195)
        return ConnectionColor::teal;
    if (hue < 255)
        return ConnectionColor::blue;
    if (hue < 300)
        return ConnectionColor::purple;
    return ConnectionColor::pink;
}

ConnectionColor environmentColor(ConnectionEnvironment environment)
{
    switch (environment) {
    case ConnectionEnvironment::none:
    case ConnectionEnvironment::local:
        return ConnectionColor::gray;
    case ConnectionEnvironment::development:
        return ConnectionColor::green;
    case ConnectionEnvironment::testing:
        return ConnectionColor::purple;
    case ConnectionEnvironment::staging:
        return ConnectionColor::orange;
    case ConnectionEnvironment::production:
        return ConnectionColor::red;
    }
    return ConnectionColor::gray;
}

QLinearGradient colorGradient(ConnectionColor color, const QRectF& box)
{
    const QColor base = displayColor(color);
    QLinearGradient gradient(box.topLeft(), box.bottomLeft());
    gradient.setColorAt(0, base.lighter(118));
    gradient.setColorAt(1, base);
    return gradient;
}
