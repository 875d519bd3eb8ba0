#include "browser/EditSession.h"

#include <QJsonArray>

#include <algorithm>

namespace {

QJsonValue jsonValue(const std::optional<QString>& value)
{
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

QJsonArray keyPairs(const RowKey& key)
{
    QJsonArray out;
    for (const ColumnValue& pair : key)
        out.append(QJsonArray{pair.column, jsonValue(pair.value)});
    return out;
}

QJsonArray pairs(const QList<ResultColumn>& columns, const CellValues& values, const QMap<qint64, ExactValue>& exact = {})
{
    QJsonArray out;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        if (it.key() < 0 || it.key() >= columns.size())
            continue;
        QJsonValue value = jsonValue(it.value());
        const auto held = exact.constFind(it.key());
        if (held != exact.cend() && held->kind == ExactValue::Kind::blob)
            value = QJsonObject{{QStringLiteral("blob"), QString::fromLatin1(held->bytes)}};
        else if (held != exact.cend() && (held->kind == ExactValue::Kind::integer || held->kind == ExactValue::Kind::real))
            value = QJsonObject{{QStringLiteral("number"), QString::fromLatin1(held->numberLiteral())}};
        else if (held != exact.cend() && held->kind == ExactValue::Kind::text)
            value = QJsonObject{{QStringLiteral("text_bytes"), QString::fromLatin1(held->bytes.toHex())}};
        out.append(QJsonArray{columns[it.key()].name, value});
    }
    return out;
}

}  // namespace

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

QJsonObject EditSession::changeBatch(const TableRef& table, const QList<ResultColumn>& columns,
                                     const QHash<qint64, QMap<qint64, ExactValue>>& exactUpdates) const
{
    QJsonArray changes;
    for (auto it = updates.cbegin(); it != updates.cend(); ++it) {
        if (isDeleted(it.key()))
            continue;
        changes.append(QJsonObject{{QStringLiteral("kind"), QStringLiteral("update")},
                                   {QStringLiteral("key"), keyPairs(it->key)},
                                   {QStringLiteral("set"), pairs(columns, it->values, exactUpdates.value(it.key()))}});
    }
    for (qsizetype i = 0; i < inserts.size(); ++i)
        changes.append(QJsonObject{{QStringLiteral("kind"), QStringLiteral("insert")},
                                   {QStringLiteral("values"), pairs(columns, inserts[i], exactInsert(i))}});
    for (auto it = deletes.cbegin(); it != deletes.cend(); ++it)
        changes.append(QJsonObject{{QStringLiteral("kind"), QStringLiteral("delete")}, {QStringLiteral("key"), keyPairs(*it)}});
    return {{QStringLiteral("schema"), table.schema}, {QStringLiteral("table"), table.name}, {QStringLiteral("changes"), changes}};
}
