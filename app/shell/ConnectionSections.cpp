#include "shell/ConnectionSections.h"

#include "platform/AppPaths.h"
#include "ui/NameFilter.h"

#include <QCollator>
#include <QHash>
#include <QLocale>

#include <algorithm>
#include <numeric>

namespace {

// The connections the search keeps, by position, each with the position of its (first known)
// group in `groups`, absent for none; in stored order. Each list is walked once: thousands of
// connections in thousands of groups are one pass per keystroke.
QList<std::pair<qsizetype, std::optional<qsizetype>>> kept(
    const QList<ConnectionConfig>& connections, const QList<ConnectionGroup>& groups, const QString& search)
{
    QHash<QUuid, qsizetype> groupIndex;
    for (qsizetype i = 0; i < groups.size(); ++i) {
        if (!groupIndex.contains(groups[i].id))
            groupIndex.insert(groups[i].id, i);
    }
    const NameFilter filter(search);
    // Looked up once: asking the system for it per connection held a keystroke for a quarter
    // of a second at 10,000 connections.
    const QString home = filter.isEmpty() ? QString() : AppPaths::realHomeDirectory();
    QList<std::pair<qsizetype, std::optional<qsizetype>>> out;
    out.reserve(connections.size());
    for (qsizetype at = 0; at < connections.size(); ++at) {
        const ConnectionConfig& c = connections[at];
        std::optional<qsizetype> group;
        if (c.groupID) {
            if (const auto found = groupIndex.constFind(*c.groupID); found != groupIndex.cend())
                group = *found;
        }
        if (!filter.isEmpty() && !filter.matches(c.displayName()) && !filter.matches(c.subtitle(home))
            && !(group && filter.matches(groups[*group].name)))
            continue;
        out.append({at, group});
    }
    return out;
}

}  // namespace

QList<ConnectionConfig> filteredConnections(
    const QList<ConnectionConfig>& connections, const QList<ConnectionGroup>& groups, const QString& search)
{
    if (NameFilter(search).isEmpty())
        return connections;
    QList<ConnectionConfig> shown;
    for (const auto& [at, group] : kept(connections, groups, search))
        shown.append(connections[at]);
    return shown;
}

QList<ConnectionSectionRows> connectionSectionRows(
    const QList<ConnectionConfig>& connections, const QList<ConnectionGroup>& groups, const QString& search)
{
    ConnectionSectionRows ungrouped;
    QList<QList<qsizetype>> grouped(groups.size());
    for (const auto& [at, group] : kept(connections, groups, search))
        (group ? grouped[*group] : ungrouped.items).append(at);

    QList<ConnectionSectionRows> sections;
    if (!ungrouped.items.isEmpty())
        sections.append(ungrouped);

    // The C locale's collator ignores every option; names then sort as in English.
    QCollator collator(QLocale().language() == QLocale::C ? QLocale(QLocale::English) : QLocale());
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    QList<qsizetype> order(groups.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](qsizetype a, qsizetype b) { return collator.compare(groups[a].name, groups[b].name) < 0; });
    for (const qsizetype g : order) {
        if (!grouped[g].isEmpty())
            sections.append({groups[g].name, std::move(grouped[g])});
    }
    return sections;
}

QList<ConnectionSection> connectionSections(
    const QList<ConnectionConfig>& connections, const QList<ConnectionGroup>& groups, const QString& search)
{
    QList<ConnectionSection> sections;
    for (const ConnectionSectionRows& rows : connectionSectionRows(connections, groups, search)) {
        ConnectionSection section{rows.title, {}};
        for (const qsizetype at : rows.items)
            section.items.append(connections[at]);
        sections.append(section);
    }
    return sections;
}
