/*
 * Flattens the sections into a single list of rows on each setSections call and answers every
 * other query from that list. Each Row holds a section position and, for a connection, an item
 * position, which in turn is a position in the kept connections list. Rows are rebuilt inside a
 * model reset, so views discard every index they held.
 */
#include "shell/ConnectionListModel.h"

#include "base/VisibleName.h"
#include "ui/RelativeDate.h"

ConnectionListModel::ConnectionListModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

void ConnectionListModel::setSections(const QList<ConnectionConfig>& connections,
                                      QList<ConnectionSectionRows> sections, const QDateTime& now)
{
    beginResetModel();
    connections_ = connections;
    sections_ = std::move(sections);
    rows_.clear();
    // For example, sections [titled A with items 0 and 1, untitled B with item 0] give the rows
    // (0,–), (0,0), (0,1), (1,0); an untitled section adds no heading row.
    for (qsizetype s = 0; s < sections_.size(); ++s) {
        if (sections_[s].title)
            rows_.append({s, std::nullopt});
        for (qsizetype i = 0; i < sections_[s].items.size(); ++i)
            rows_.append({s, i});
    }
    now_ = now;
    endResetModel();
}

const ConnectionListModel::Row* ConnectionListModel::rowAt(const QModelIndex& index) const
{
    // Rejects indexes from another model and stale indexes past the end; a negative row already
    // makes an index invalid.
    if (!index.isValid() || index.model() != this || index.row() >= rows_.size())
        return nullptr;
    return &rows_[index.row()];
}

const ConnectionConfig* ConnectionListModel::connection(const QModelIndex& index) const
{
    const Row* row = rowAt(index);
    // Two hops: the row names a section and an item within it, and that item is a position in
    // connections_.
    return row && row->item ? &connections_[sections_[row->section].items[*row->item]] : nullptr;
}

std::optional<QString> ConnectionListModel::heading(const QModelIndex& index) const
{
    const Row* row = rowAt(index);
    return row && !row->item ? sections_[row->section].title : std::nullopt;
}

QModelIndex ConnectionListModel::indexOf(const QUuid& id) const
{
    // A linear search over every row; headings return null from connection() and are skipped.
    for (qsizetype row = 0; row < rows_.size(); ++row) {
        if (const ConnectionConfig* config = connection(index(int(row))); config && config->id == id)
            return index(int(row));
    }
    return {};
}

QString ConnectionListModel::importedHelp()
{
    return tr("Importeret – adgangskoden spørges der om ved første forbindelse");
}

QDateTime ConnectionListModel::lastUsed(const ConnectionConfig& config)
{
    return config.lastUsed ? dateFromReferenceSeconds(*config.lastUsed) : QDateTime();
}

int ConnectionListModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat, so only the invisible root has children.
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant ConnectionListModel::data(const QModelIndex& index, int role) const
{
    // A heading exposes only its title, and only to accessibility; every other role is empty for
    // it.
    if (const std::optional<QString> title = heading(index))
        return role == Qt::AccessibleTextRole ? QVariant(visibleName(*title)) : QVariant();
    const ConnectionConfig* config = connection(index);
    if (!config)
        return {};
    switch (role) {
    case Qt::AccessibleTextRole:
        return visibleName(config->displayName());
    case Qt::AccessibleDescriptionRole: {
        // What the row shows besides the name, for a screen reader.
        QStringList parts{visibleName(config->subtitle())};
        // The parts follow the order the row draws them in: subtitle, imported mark, then the
        // last-used time.
        if (config->importedFrom)
            parts.append(importedHelp());
        if (const QDateTime used = lastUsed(*config); used.isValid())
            parts.append(relativeDate(used, now_));
        return parts.join(QStringLiteral(", "));
    }
    default:
        return {};
    }
}

Qt::ItemFlags ConnectionListModel::flags(const QModelIndex& index) const
{
    // Headings are enabled but not selectable, so the selection can only land on a connection; an
    // index that is neither a heading nor a connection gets no flags.
    if (heading(index))
        return Qt::ItemIsEnabled;
    return connection(index) ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

#include "moc_ConnectionListModel.cpp"
