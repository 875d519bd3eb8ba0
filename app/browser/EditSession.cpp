#include "browser/EditSession.h"

#include <algorithm>

bool EditSession::hasUnsavedEdits() const
{
    return !updates_.isEmpty() || !inserts_.isEmpty() || !deletes_.isEmpty();
}

qint64 EditSession::pendingChangeCount() const
{
    return updates_.size() + inserts_.size() + deletes_.size();
}

std::optional<std::optional<QString>> EditSession::pendingValue(qint64 row, qint64 column) const
{
    const auto update = updates_.constFind(row);
    if (update == updates_.cend())
        return std::nullopt;
    const auto value = update->values.constFind(column);
    if (value == update->values.cend())
        return std::nullopt;
    return *value;
}

void EditSession::setPageValue(qint64 row, const RowKey& key, qint64 column, const std::optional<QString>& value,
                               const std::optional<QString>& stored)
{
    if (value == stored) {
        auto update = updates_.find(row);
        if (update != updates_.end()) {
            update->values.remove(column);
            if (update->values.isEmpty())
                updates_.erase(update);
        }
    } else {
        auto update = updates_.find(row);
        if (update == updates_.end())
            update = updates_.insert(row, RowUpdate{key, {}});
        update->values.insert(column, value);
    }
    emit changed();
}

void EditSession::setInsertValue(qint64 index, qint64 column, const std::optional<QString>& value)
{
    if (index < 0 || index >= inserts_.size())
        return;
    inserts_[index].insert(column, value);
    emit changed();
}

void EditSession::toggleDelete(qint64 row, const RowKey& key)
{
    if (!deletes_.remove(row))
        deletes_.insert(row, key);
    emit changed();
}

void EditSession::appendInsert(const CellValues& values)
{
    inserts_.append(values);
    emit changed();
}

void EditSession::removeInserts(const QList<qint64>& indexes)
{
    QList<qint64> highestFirst = indexes;
    std::sort(highestFirst.begin(), highestFirst.end(), std::greater<>());
    highestFirst.erase(std::unique(highestFirst.begin(), highestFirst.end()), highestFirst.end());
    for (qint64 index : highestFirst) {
        if (index >= 0 && index < inserts_.size())
            inserts_.removeAt(index);
    }
    emit changed();
}

void EditSession::clear()
{
    updates_.clear();
    inserts_.clear();
    deletes_.clear();
    emit changed();
}
