/*
 * Turns the distance between a date and now into a Danish phrase such as "for 3 dage siden", "i
 * morgen" or "nu". relativeDate orders the two instants so the earlier is `from`, counts whole
 * calendar years, then months, then days, by stepping forward from `from`, and uses the first unit
 * whose count is nonzero. past and future pick the singular, special or plural wording, each
 * passed through translate under the "RelativeDate" context.
 */
#include "shell/RelativeDate.h"

#include <QCoreApplication>

namespace {

enum class Unit { minute, hour, day, week, month, year };

QString tr(const char* text)
{
    return QCoreApplication::translate("RelativeDate", text);
}

QString past(Unit unit, qint64 n)
{
    const QString count = QString::number(n);
    switch (unit) {
    case Unit::minute:
        return n == 1 ? tr("for 1 minut siden") : tr("for %1 minutter siden").arg(count);
    case Unit::hour:
        return n == 1 ? tr("for 1 time siden") : tr("for %1 timer siden").arg(count);
    case Unit::day:
        // Two days back has its own word ("i forgårs") rather than "for 2 dage siden"; future
        // mirrors this with "i overmorgen".
        return n == 1 ? tr("i går") : n == 2 ? tr("i forgårs") : tr("for %1 dage siden").arg(count);
    case Unit::week:
        return n == 1 ? tr("sidste uge") : tr("for %1 uger siden").arg(count);
    case Unit::month:
        return n == 1 ? tr("sidste måned") : tr("for %1 måneder siden").arg(count);
    case Unit::year:
        return n == 1 ? tr("sidste år") : tr("for %1 år siden").arg(count);
    }
    return {};
}

QString future(Unit unit, qint64 n)
{
    const QString count = QString::number(n);
    switch (unit) {
    case Unit::minute:
        return n == 1 ? tr("om 1 minut") : tr("om %1 minutter").arg(count);
    case Unit::hour:
        return n == 1 ? tr("om 1 time") : tr("om %1 timer").arg(count);
    case Unit::day:
        return n == 1 ? tr("i morgen") : n == 2 ? tr("i overmorgen") : tr("om %1 dage").arg(count);
    case Unit::week:
        return n == 1 ? tr("næste uge") : tr("om %1 uger").arg(count);
    case Unit::month:
        return n == 1 ? tr("næste måned") : tr("om %1 måneder").arg(count);
    case Unit::year:
        return n == 1 ? tr("næste år") : tr("om %1 år").arg(count);
    }
    return {};
}

// Whole calendar steps from `from` forward to `to` (from <= to), each step made by `step`.
template <class Step>
qint64 wholeSteps(const QDateTime& from, const QDateTime& to, Step step)
{
    qint64 n = 0;
    // Each trial steps from `from` by n+1 rather than adding one step at a time, so month-end
    // clamping does not build up: from 31 Jan, addMonths(1) is the last of February but
    // addMonths(2) is 31 March. With `to` at 30 March that gives 1 month. The 100000 cap bounds
    // the loop.
    while (n < 100000 && step(from, n + 1) <= to)
        ++n;
    return n;
}

}  // namespace

QString relativeDate(const QDateTime& date, const QDateTime& now)
{
    // A date equal to now counts as past. Both directions under a minute give "nu".
    const bool isPast = date <= now;
    // Converted to local time so years, months and days follow the user's calendar.
    const QDateTime from = (isPast ? date : now).toLocalTime();
    const QDateTime to = (isPast ? now : date).toLocalTime();
    const qint64 seconds = from.secsTo(to);
    auto say = [isPast](Unit unit, qint64 n) { return isPast ? past(unit, n) : future(unit, n); };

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
    // Spans under a month but of at least 7 days are given in whole weeks: 20 days gives 2 weeks,
    // "for 2 uger siden".
    if (days >= 7)
        return say(Unit::week, days / 7);
    if (days > 0)
        return say(Unit::day, days);
    // Reached only when less than one calendar day has passed but at least an hour: 5400 seconds
    // gives 1 hour.
    return say(Unit::hour, seconds / 3600);
}
