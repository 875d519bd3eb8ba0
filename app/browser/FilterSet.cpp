/*
 * Holds the filter bar's rows, free condition and visibility, and turns them into what the browse
 * request filters on. Changes that can be no-ops report whether anything changed; hiding by toggle
 * keeps the rows, while remove hides only once the last row is gone and clear drops everything.
 */
#include "browser/FilterSet.h"

#include "base/Utf8Text.h"
#include "browser/FilterOp.h"

#include <QJsonObject>

bool FilterSet::set(const FilterItem& item)
{
    // Every row with the id is compared; an identical item counts as no change, so a caller can
    // skip reloading.
    bool changed = false;
    for (FilterItem& row : rows_) {
        if (row.id == item.id && row != item) {
            row = item;
            changed = true;
        }
    }
    return changed;
}

bool FilterSet::setRaw(const QString& text)
{
    if (text == raw_)
        return false;
    raw_ = text;
    return true;
}

void FilterSet::add(const QString& column)
{
    rows_.append(FilterItem::make(column));
}

void FilterSet::remove(const QUuid& id)
{
    rows_.removeIf([&](const FilterItem& item) { return item.id == id; });
    if (rows_.isEmpty())
        shown_ = false;
}

void FilterSet::clear()
{
    rows_.clear();
    raw_.clear();
    shown_ = false;
}

void FilterSet::toggle(const std::optional<QString>& firstColumn)
{
    shown_ = !shown_;
    if (shown_ && rows_.isEmpty() && firstColumn)
        rows_.append(FilterItem::make(*firstColumn));
}

QJsonArray FilterSet::requestFilters() const
{
    QJsonArray filters;
    for (const FilterItem& item : rows_) {
        // Unfinished rows (disabled, without a column, or blank where the operator needs a value)
        // are skipped rather than sent.
        if (!item.enabled || item.column.isEmpty())
            continue;
        if (filterOpNeedsValue(item.op) && item.value.isEmpty())
            continue;
        filters.append(QJsonObject{{QStringLiteral("column"), item.column},
                                   {QStringLiteral("op"), filterOpWireName(item.op)},
                                   {QStringLiteral("value"), byteCodedText(item.value)}});
    }
    return filters;
}

std::optional<QString> FilterSet::requestRawFilter() const
{
    if (shown_ && !raw_.trimmed().isEmpty())
        return raw_;
    return std::nullopt;
}
