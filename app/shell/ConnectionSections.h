#pragma once

#include "connections/ConnectionConfig.h"
#include "connections/ConnectionGroup.h"

#include <QList>
#include <QString>

#include <optional>

// One heading of the connections list and the connections under it.
struct ConnectionSection {
    // Absent for the connections without a (known) group.
    std::optional<QString> title;
    QList<ConnectionConfig> items;

    bool operator==(const ConnectionSection&) const = default;
};

// The connections whose shown name, subtitle or group name contains `search` as a NameFilter
// finds it (letter case ignored, canonically equal forms of a character equal, diacritics
// significant), in stored order. An empty search keeps all; a search of spaces is a search
// for spaces.
QList<ConnectionConfig> filteredConnections(
    const QList<ConnectionConfig>& connections, const QList<ConnectionGroup>& groups, const QString& search);

// The filtered connections by group: first those without a known group, untitled, then one
// section per group that has any, groups ordered by name as a file manager orders names
// (case ignored, digits by value). Within a section the stored order holds.
QList<ConnectionSection> connectionSections(
    const QList<ConnectionConfig>& connections, const QList<ConnectionGroup>& groups, const QString& search);

// A section as the positions of its connections in the list it was made from.
struct ConnectionSectionRows {
    std::optional<QString> title;
    QList<qsizetype> items;

    bool operator==(const ConnectionSectionRows&) const = default;
};

// The same sections without a copy of any connection: a keystroke over thousands of them
// touches little more than their names.
QList<ConnectionSectionRows> connectionSectionRows(
    const QList<ConnectionConfig>& connections, const QList<ConnectionGroup>& groups, const QString& search);
