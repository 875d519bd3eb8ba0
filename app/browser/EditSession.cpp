/*
 * Keeps a table tab's pending edits and turns them into the engine's change batch. The edits are
 * cell updates for each page row, new rows, and page rows marked for deletion. Each update carries
 * the row's key. copiedInserts runs alongside inserts, holding the values copied from stored rows;
 * it is trimmed so it never runs past inserts and never ends in an empty map. changeBatch writes
 * updates first, skipping rows also marked for deletion, then inserts, then deletes. It uses keys
 * read from storage over the page's own and fails on the first value that cannot be saved.
 */
#include "browser/EditSession.h"

#include "base/Utf8Text.h"
#include "grid/NumberText.h"
#include "grid/ShownBlob.h"

#include <QJsonArray>

#include <algorithm>

namespace {

// An absent value becomes JSON null, which the batch reads as SQL NULL.
QJsonValue jsonValue(const std::optional<QString>& value)
{
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

// A value as the user typed it: the engine reads byte codes back into bytes, so a character
// that is one goes as its own bytes' codes.
QJsonValue typedValue(const std::optional<QString>& value)
{
    return value ? QJsonValue(byteCodedText(*value)) : QJsonValue(QJsonValue::Null);
}

// Keeps the key's column order; each pair becomes a two-element array, e.g. [["id","7"]].
QJsonArray keyPairs(const RowKey& key)
{
    QJsonArray out;
    for (const ColumnValue& pair : key)
        out.append(QJsonArray{pair.column, jsonValue(pair.value)});
    return out;
}

QJsonObject keyedChange(const QString& kind, const QJsonArray& key)
{
    return QJsonObject{{QStringLiteral("kind"), kind}, {QStringLiteral("key"), key}};
}

// A value as it was read, in the form that saves it so.
QJsonValue typedForm(const StoredValue& value)
{
    // A text goes as the hex of its bytes under text_bytes, so its exact bytes survive the JSON; a
    // null leaves the switch and becomes JSON null.
    switch (value.kind) {
    case StoredValue::Kind::blob:
        return QJsonObject{{QStringLiteral("blob"), QString::fromLatin1(value.bytes)}};
    case StoredValue::Kind::integer:
    case StoredValue::Kind::real:
        return QJsonObject{{QStringLiteral("number"), QString::fromLatin1(value.numberLiteral())}};
    case StoredValue::Kind::text:
        return QJsonObject{{QStringLiteral("text_bytes"), QString::fromLatin1(value.bytes.toHex())}};
    case StoredValue::Kind::null:
        break;
    }
    return QJsonValue(QJsonValue::Null);
}

// A new text for a cell whose value was `stored`, in the form that keeps its storage class.
Expected<QJsonValue, QString> editedForm(const QString& column, const std::optional<QString>& text,
                                         const StoredValue& stored, bool untyped)
{
    // A NULL needs no storage class, so it goes as JSON null whatever was stored before.
    if (!text)
        return QJsonValue(QJsonValue::Null);
    switch (stored.kind) {
    case StoredValue::Kind::blob: {
        // More digits than the grid shows: the text being edited was cut.
        if (ShownBlob::cutsDigits(stored.bytes.size()))
            return Unexpected(QStringLiteral("Værdien i kolonnen “%1” er binær og længere end de %2 byte, der vises. "
                                             "Den kan ikke ændres ud fra den viste tekst; sæt den til NULL, eller ændr den "
                                             "med SQL.")
                                  .arg(column, ShownBlob::shownBytesText()));
        // Text that typedDigits does not accept gives nullopt, which becomes the error below.
        const std::optional<QByteArray> digits = ShownBlob::typedDigits(*text);
        if (!digits)
            return Unexpected(QStringLiteral("Værdien i kolonnen “%1” er binær og kan kun ændres som 0x efterfulgt af et "
                                             "lige antal hexadecimale cifre (0–9, A–F).")
                                  .arg(column));
        return QJsonValue(QJsonObject{{QStringLiteral("blob"), QString::fromLatin1(*digits)}});
    }
    case StoredValue::Kind::integer:
    case StoredValue::Kind::real:
        // A typed column turns a number's text into what it holds by its affinity; one without
        // affinity would keep the text. A number goes in as a number only when it holds every
        // digit typed; otherwise the typed text is kept.
        if (untyped && storesExactly(*text))
            return QJsonValue(QJsonObject{{QStringLiteral("number"), *text}});
        // A number in a typed column, or one the column would not store exactly, falls through to
        // the typed text.
        break;
    case StoredValue::Kind::null:
    case StoredValue::Kind::text:
        break;
    }
    // Texts, nulls and the numbers that fell through all go as typed, with byte codes turned back
    // into their bytes.
    return typedValue(text);
}

// A row's values as [column, value] pairs: `copied` are a new row's copied values, `stored`
// an updated page row's stored ones.
Expected<QJsonArray, QString> pairs(const QList<ResultColumn>& columns, const CellValues& values,
                                    const QMap<qint64, CopiedValue>& copied, const QMap<qint64, StoredValue>& stored,
                                    const QSet<qint64>& untypedColumns)
{
    QJsonArray out;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        // A column index outside the page's list is skipped rather than failing the batch.
        if (it.key() < 0 || it.key() >= columns.size())
            continue;
        const QString& name = columns[it.key()].name;
        QJsonValue value = typedValue(it.value());
        const auto held = copied.constFind(it.key());
        const auto read = stored.constFind(it.key());
        // An unedited copied value goes in the form it was read, so a copied blob or number keeps
        // its storage class.
        if (held != copied.cend() && !held->edited && held->value.kind != StoredValue::Kind::null) {
            value = typedForm(held->value);
        } else if (held != copied.cend() || read != stored.cend()) {
            const StoredValue& behind = held != copied.cend() ? held->value : *read;
            Expected<QJsonValue, QString> form = editedForm(name, it.value(), behind, untypedColumns.contains(it.key()));
            // The first value that cannot be saved ends the whole batch with its message.
            if (!form)
                return Unexpected(std::move(form).error());
            value = *form;
        }
        out.append(QJsonArray{name, value});
    }
    return out;
}

// The page's text of each cell a row's update sets, in the order of its "set" (see pairs).
QJsonArray shownTexts(const QList<ResultColumn>& columns, qint64 row, const CellValues& values, const ShownTexts& shown)
{
    QJsonArray out;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        // Skips the same out-of-range columns as pairs, so this array and the "set" line up entry
        // for entry.
        if (it.key() >= 0 && it.key() < columns.size())
            out.append(jsonValue(shown.text(row, it.key())));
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
    // Counts rows, not cells: one row with three edited cells counts as one change.
    return updates.size() + inserts.size() + deletes.size();
}

// The outer nullopt means the cell has no pending value; an inner nullopt means the cell is
// pending as NULL.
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
                               const std::optional<QString>& pageText)
{
    // Setting a cell back to the page's text drops its pending value, and drops the row's update
    // once none remain, so an undone edit leaves nothing to save.
    if (value == pageText) {
        auto update = updates.find(row);
        if (update != updates.end()) {
            update->values.remove(column);
            if (update->values.isEmpty())
                updates.erase(update);
        }
    } else {
        auto update = updates.find(row);
        // The row's key is taken when its first cell is edited; later edits keep it.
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
    // An unchanged value returns early, so setting a copied value to itself does not mark it as
    // edited.
    if (held != inserts[index].cend() && *held == value)
        return;
    inserts[index].insert(column, value);
    if (index < copiedInserts.size()) {
        const auto copied = copiedInserts[index].find(column);
        if (copied != copiedInserts[index].end()) {
            // A copied blob or number tells how the new text is saved; a copied text does not.
            const StoredValue::Kind kind = copied->value.kind;
            // Setting NULL, or editing a copied text, drops the copy, so the cell is saved as
            // typed.
            if (value && (kind == StoredValue::Kind::blob || kind == StoredValue::Kind::integer || kind == StoredValue::Kind::real))
                copied->edited = true;
            else
                copiedInserts[index].erase(copied);
        }
    }
    trimCopiedInserts();
}

void EditSession::appendInsert(const CellValues& values, const QMap<qint64, CopiedValue>& copied)
{
    inserts.append(values);
    if (copied.isEmpty())
        return;
    // Pads copiedInserts with empty maps only when needed, so copiedInserts[i] still belongs to
    // inserts[i]. With two inserts and no copies so far, a third insert with copies first adds two
    // empty maps.
    while (copiedInserts.size() < inserts.size() - 1)
        copiedInserts.append(QMap<qint64, CopiedValue>());
    copiedInserts.append(copied);
}

QMap<qint64, StoredValue> EditSession::storedInsert(qint64 index) const
{
    QMap<qint64, StoredValue> out;
    // value() gives an empty map past the list's end, so an insert with nothing copied yields an
    // empty map.
    const QMap<qint64, CopiedValue> copied = copiedInserts.value(index);
    for (auto it = copied.cbegin(); it != copied.cend(); ++it) {
        // Edited copies are left out, because their typed text decides how they are saved.
        if (!it->edited)
            out.insert(it.key(), it->value);
    }
    return out;
}

void EditSession::trimCopiedInserts()
{
    // Drops trailing empty maps and any entries beyond inserts, so copiedInserts may end before
    // inserts does.
    while (!copiedInserts.isEmpty() && (copiedInserts.size() > inserts.size() || copiedInserts.last().isEmpty()))
        copiedInserts.removeLast();
}

void EditSession::toggleDelete(qint64 row, const RowKey& key)
{
    // Marks a row for deletion with its key, or unmarks it when it is already marked.
    if (!deletes.remove(row))
        deletes.insert(row, key);
}

void EditSession::removeInserts(const QList<qint64>& indexes)
{
    // Removing the highest index first keeps the lower indexes valid. Duplicates are dropped so an
    // index is not removed twice; [1,3,1] removes 3, then 1.
    QList<qint64> highestFirst = indexes;
    std::sort(highestFirst.begin(), highestFirst.end(), std::greater<>());
    highestFirst.erase(std::unique(highestFirst.begin(), highestFirst.end()), highestFirst.end());
    for (qint64 index : highestFirst) {
        if (index >= 0 && index < inserts.size())
            inserts.removeAt(index);
        // copiedInserts may be shorter than inserts, hence its own bounds check before the
        // matching removal.
        if (index >= 0 && index < copiedInserts.size())
            copiedInserts.removeAt(index);
    }
    trimCopiedInserts();
}

Expected<QJsonObject, QString> EditSession::changeBatch(const TableRef& table, const QList<ResultColumn>& columns,
                                                        const StoredForSave& stored, const ShownTexts& shown) const
{
    QJsonArray changes;
    for (auto it = updates.cbegin(); it != updates.cend(); ++it) {
        // A row that is also marked for deletion sends only its delete.
        if (isDeleted(it.key()))
            continue;
        Expected<QJsonArray, QString> set = pairs(columns, it->values, {}, stored.page.value(it.key()), stored.untypedColumns);
        if (!set)
            return Unexpected(std::move(set).error());
        // A key read from storage for the row replaces the one the page gave.
        QJsonObject change = keyedChange(QStringLiteral("update"), stored.keys.value(it.key(), keyPairs(it->key)));
        change.insert(QStringLiteral("set"), *set);
        // Only rows named by their key carry the page's texts.
        if (shown.rows.contains(it.key()))
            change.insert(QStringLiteral("shown"), shownTexts(columns, it.key(), it->values, shown));
        changes.append(change);
    }
    for (qsizetype i = 0; i < inserts.size(); ++i) {
        // Inserts have no stored row behind them; only their copied values shape how they are
        // saved.
        Expected<QJsonArray, QString> values = pairs(columns, inserts[i], copiedInsert(i), {}, stored.untypedColumns);
        if (!values)
            return Unexpected(std::move(values).error());
        changes.append(QJsonObject{{QStringLiteral("kind"), QStringLiteral("insert")}, {QStringLiteral("values"), *values}});
    }
    for (auto it = deletes.cbegin(); it != deletes.cend(); ++it)
        changes.append(keyedChange(QStringLiteral("delete"), stored.keys.value(it.key(), keyPairs(*it))));
    return QJsonObject{{QStringLiteral("schema"), table.schema}, {QStringLiteral("table"), table.name}, {QStringLiteral("changes"), changes}};
}
