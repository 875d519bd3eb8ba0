#include "browser/EditSession.h"

#include <algorithm>

bool EditSession::hasUnsavedEdits() const
{
    return !updates.isEmpty() || !inserts.isEmpty() || !deletes.isEmpty();
}

qint64 EditSession::pendingChangeCount() const
{
    return updates.size() + inserts.size() + deletes.size();
}

std::optional<std::optional<QString>> EditSession::pendingValue(qint64 row, qint64 column) const
{
    const auto update = updates.constFind(row);
    if (update == updates.cend())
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
        auto update = updates.find(row);
        if (update != updates.end()) {
            update->values.remove(column);
            if (update->values.isEmpty())
                updates.erase(update);
        }
    } else {
        auto update = updates.find(row);
        if (update == updates.end())
            update = updates.insert(row, RowUpdate{key, {}});
        update->values.insert(column, value);
    }
}

void EditSession::setInsertValue(qint64 index, qint64 column, const std::optional<QString>& value)
{
    if (index < 0 || index >= inserts.size())
        return;
    const auto held = inserts[index].constFind(column);
    if (held != inserts[index].cend() && *held == value)
        return;
    inserts[index].insert(column, value);
    if (index < exactInserts.size())
        exactInserts[index].remove(column);
    trimExactInserts();
}

void EditSession::appendInsert(const CellValues& values, const QMap<qint64, ExactValue>& exact)
{
    inserts.append(values);
    if (exact.isEmpty())
        return;
    while (exactInserts.size() < inserts.size() - 1)
        exactInserts.append(QMap<qint64, ExactValue>());
    exactInserts.append(exact);
}

void EditSession::trimExactInserts()
{
    while (!exactInserts.isEmpty() && (exactInserts.size() > inserts.size() || exactInserts.last().isEmpty()))
        exactInserts.removeLast();
}

void EditSession::toggleDelete(qint64 row, const RowKey& key)
{
    if (!deletes.remove(row))
        deletes.insert(row, key);
}

void EditSession::removeInserts(const QList<qint64>& indexes)
{
    QList<qint64> highestFirst = indexes;
    std::sort(highestFirst.begin(), highestFirst.end(), std::greater<>());
    highestFirst.erase(std::unique(highestFirst.begin(), highestFirst.end()), highestFirst.end());
    for (qint64 index : highestFirst) {
        if (index >= 0 && index < inserts.size())
            inserts.removeAt(index);
        if (index >= 0 && index < exactInserts.size())
            exactInserts.removeAt(index);
    }
    trimExactInserts();
}
