/*
 * Measures the placeholder colour of the active and inactive groups against several backgrounds
 * and, where it falls short, moves it step by step toward the window text colour.
 */
#include "platform/ReadablePalette.h"

#include <QColor>

#include <algorithm>
#include <cmath>

namespace {

double luminance(const QColor& c)
{
    // WCAG relative luminance: each sRGB channel is linearised, then weighted by how bright it
    // looks.
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double contrast(const QColor& a, const QColor& b)
{
    const double la = luminance(a), lb = luminance(b);
    // From 1 (equal luminance) up to 21 (black on white: 1.05 / 0.05).
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor mix(const QColor& from, const QColor& to, double t)
{
    return QColor::fromRgbF(from.redF() + (to.redF() - from.redF()) * t, from.greenF() + (to.greenF() - from.greenF()) * t,
                            from.blueF() + (to.blueF() - from.blueF()) * t);
}

}  // namespace

QPalette readablePalette(QPalette palette)
{
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        const QColor background = palette.color(group, QPalette::Window);
        const QColor text = palette.color(group, QPalette::WindowText);
        const QColor placeholder = palette.color(group, QPalette::PlaceholderText);
        // Notes sit on the window, on fields and buttons, and on the style's slightly lighter
        // or darker panels (tab pages, group boxes).
        const QColor behind[] = {background, palette.color(group, QPalette::Base), palette.color(group, QPalette::Button),
                                 background.lighter(150), background.darker(110)};
        auto worst = [&](const QColor& ink) {
            // Starts at 21, the highest contrast there is, so the minimum over all backgrounds
            // comes out.
            double lowest = 21.0;
            for (const QColor& b : behind)
                lowest = std::min(lowest, contrast(ink, b));
            return lowest;
        };
        // As drawn: a translucent placeholder over the window.
        QColor seen = mix(background, placeholder, placeholder.alphaF());
        // Each step goes a fifth of the remaining way to the text colour, about 89% of it after
        // all ten (1 - 0.8^10); if the text colour itself reads too faintly, the result can still
        // fall below 4.6.
        for (int step = 0; step < 10 && worst(seen) < 4.6; ++step)
            seen = mix(seen, text, 0.2);
        // Written only when it changed, and then opaque, so a palette that already reads keeps its
        // own translucent placeholder.
        if (seen != mix(background, placeholder, placeholder.alphaF()))
            palette.setColor(group, QPalette::PlaceholderText, seen);
    }
    return palette;
}
