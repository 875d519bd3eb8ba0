#pragma once

#include <QDateTime>
#include <QString>

// A point in time said the way a person says it in Danish, relative to `now`: "nu",
// "for 5 minutter siden", "i går", "for 3 dage siden", "sidste uge", "om 2 timer". The
// largest whole unit that has passed is named; days, months and years count calendar
// steps in local time, so "i går" means one full day ago.
QString relativeDate(const QDateTime& date, const QDateTime& now);
