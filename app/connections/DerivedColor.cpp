/*
 * Maps a hex colour text or an environment to one of the connection colours. colorForHex trims
 * blanks and an optional '#' and reads the first six hex digits. It then sorts the colour by hue
 * into named ranges, and near-gray colours go to gray. environmentColor is a fixed table.
 */
#include "connections/DerivedColor.h"

#include <QByteArray>
#include <QStringView>

#include <algorithm>
#include <charconv>
#include <cmath>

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
    // Anything after the sixth character is dropped without being checked.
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
    // Below 0.12 the colour counts as gray: #808890 has max 0.565 and min 0.502, so its chroma is
    // 0.063.
    if (chroma < 0.12)
        return ConnectionColor::gray;

    // This is the usual RGB-to-hue sextant formula; h runs from -1 to 5 before it is scaled by 60
    // degrees.
    double h;
    if (max == red)
        h = (green - blue) / chroma;
    else if (max == green)
        h = (blue - red) / chroma + 2;
    else
        h = (red - green) / chroma + 4;
    // Red-dominant colours can go negative: #FF0030 gives h of about -0.19, so hue is -11.3, then
    // 348.7, which counts as red.
    double hue = std::fmod(h * 60, 360);
    if (hue < 0)
        hue += 360;

    // Red wraps around 0, so it takes both ends of the circle; each later test is an upper bound
    // because the earlier tests failed.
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
    // Reached only for a value outside the enumerators.
    return ConnectionColor::gray;
}
