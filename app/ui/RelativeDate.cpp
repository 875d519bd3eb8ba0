/*
 * Turns the gap between two times into Danish words. Under a minute it is "nu" and under an hour
 * it counts minutes; after that it counts whole calendar years, months, weeks or days by stepping
 * forward in local time. Anything under a day is said in hours. Past and future use separate
 * tables indexed by Unit.
 */
#include "ui/RelativeDate.h"

#include "platform/TextContext.h"

namespace {

enum class Unit { minute,
                  hour,
                  day,
                  week,
                  month,
                  year };

constexpr TextContext tr{"RelativeDate"};

// The words for one unit: one of it, two of it where Danish has a word for that, and more.
struct Forms {
    const char* one;
    const char* two;
    const char* many;
};

// In the order of Unit.
constexpr Forms pastForms[] = {
    {"for 1 minut siden", nullptr, "for %1 minutter siden"},
    {"for 1 time siden", nullptr, "for %1 timer siden"},
    {"i går", "i forgårs", "for %1 dage siden"},
    {"sidste uge", nullptr, "for %1 uger siden"},
    {"sidste måned", nullptr, "for %1 måneder siden"},
    {"sidste år", nullptr, "for %1 år siden"},
};
constexpr Forms futureForms[] = {
    {"om 1 minut", nullptr, "om %1 minutter"},
    {"om 1 time", nullptr, "om %1 timer"},
    {"i morgen", "i overmorgen", "om %1 dage"},
    {"næste uge", nullptr, "om %1 uger"},
    {"næste måned", nullptr, "om %1 måneder"},
    {"næste år", nullptr, "om %1 år"},
};

QString wordsFor(const Forms& forms, qint64 n)
{
    if (n == 1)
        return tr(forms.one);
    // Only the day forms have a word for two, so 2 days in the past say "i forgårs"; other units
    // use their plural form.
    if (n == 2 && forms.two)
        return tr(forms.two);
    return tr(forms.many).arg(QString::number(n));
}

// Whole calendar steps from `from` forward to `to` (from <= to), each step made by `step`.
template <class Step>
qint64 wholeSteps(const QDateTime& from, const QDateTime& to, Step step)
{
    qint64 n = 0;
    // Each step is taken from `from` anew: with from = 31 January, step 2 is addMonths(2) = 31
    // March, not 28 February plus a month. The cap of 100000 bounds the loop for dates far apart.
    while (n < 100000 && step(from, n + 1) <= to)
        ++n;
    return n;
}

}  // namespace

QString relativeDate(const QDateTime& date, const QDateTime& now)
{
    const bool isPast = date <= now;
    const QDateTime from = (isPast ? date : now).toLocalTime();
    const QDateTime to = (isPast ? now : date).toLocalTime();
    const qint64 seconds = from.secsTo(to);
    auto say = [isPast](Unit unit, qint64 n) {
        return wordsFor((isPast ? pastForms : futureForms)[int(unit)], n);
    };

    if (seconds < 60)
        return tr("nu");
    if (seconds < 3600)
        return say(Unit::minute, seconds / 60);

    const qint64 years = wholeSteps(from, to, [](const QDateTime& d, qint64 n) { return d.addYears(int(n)); });
    if (years > 0)
        return say(Unit::year, years);
    const qint64 months = wholeSteps(from, to, [](const QDateTime& d, qint64 n) { return d.addMonths(int(n)); });
    if (months > 0)
        return say(Unit::month, months);
    const qint64 days = wholeSteps(from, to, [](const QDateTime& d, qint64 n) { return d.addDays(n); });
    // Seven or more days become weeks, rounded down: 13 days say "sidste uge".
    if (days >= 7)
        return say(Unit::week, days / 7);
    if (days > 0)
        return say(Unit::day, days);
    // Over an hour but under one calendar day, hours are rounded down: 5400 seconds say "for 1
    // time siden".
    return say(Unit::hour, seconds / 3600);
}
