#pragma once

#include <QString>
#include <QStringList>

// Names in a message, each as visibleName shows it, joined with ", ". A list longer than
// `shown` names gives the first ones and then how many more ("… og 29950 flere"), and a name
// longer than `maxNameLength` characters is cut with "…": thousands of names, or one very
// long name, would make the message taller than the screen and take minutes to lay out.
QString nameList(const QStringList& names, bool quoted = false);

namespace NameListLimits {
inline constexpr qsizetype shown = 10;
inline constexpr qsizetype maxNameLength = 80;
}  // namespace NameListLimits
