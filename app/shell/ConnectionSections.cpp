#include "shell/ConnectionSections.h"

#include "ui/NameFilter.h"

#include <QCollator>
#include <QLocale>

#include <algorithm>

namespace {

const ConnectionGroup* groupOf(const ConnectionConfig& c, const QList<ConnectionGroup>& groups)
{
    if (!c.groupID)
        return nullptr;
    auto it = std::find_if(groups.cbegin(), groups.cend(), [&](const ConnectionGroup& g) { return g.id == *c.groupID; });
    return it == groups.cend() ? nullptr : &*it;
}

}  // namespace

QList<ConnectionConfig> filteredConnections(
    const QList<ConnectionConfig>& connections, const QList<ConnectionGroup>& groups, const QString& search)
{
    const NameFilter filter(search);
    if (filter.isEmpty())
        return connections;
    QList<ConnectionConfig> kept;
    for (const ConnectionConfig& c : connections) {
        const ConnectionGroup* group = groupOf(c, groups);
        if (filter.matches(c.displayName()) || filter.matches(c.subtitle()) || (group && filter.matches(group->name)))
            kept.append(c);
    }
    return kept;
}

QList<ConnectionSection> connectionSections(
    const QList<ConnectionConfig>& connections, const QList<ConnectionGroup>& groups, const QString& search)
{
    const QList<ConnectionConfig> shown = filteredConnections(connections, groups, search);
    QList<ConnectionSection> sections;

    ConnectionSection ungrouped;
    for (const ConnectionConfig& c : shown) {
        if (!groupOf(c, groups))
            ungrouped.items.append(c);
    }
    if (!ungrouped.items.isEmpty())
        sections.append(ungrouped);

    // The C locale's collator ignores every option; names then sort as in English.
    QCollator collator(QLocale().language() == QLocale::C ? QLocale(QLocale::English) : QLocale());
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    QList<ConnectionGroup> sorted = groups;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&](const ConnectionGroup& a, const ConnectionGroup& b) { return collator.compare(a.name, b.name) < 0; });

    for (const ConnectionGroup& group : sorted) {
        ConnectionSection section{group.name, {}};
        for (const ConnectionConfig& c : shown) {
            if (c.groupID == group.id)
                section.items.append(c);
        }
        if (!section.items.isEmpty())
            sections.append(section);
    }
    return sections;
}
