#pragma once

#include "browser/FilterItem.h"

#include <QJsonArray>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

// The filter bar's state in a table tab: its rows, the free SQL condition and whether the bar
// is shown, and what of them the next page's request filters on. Changing it loads nothing;
// each change says whether it changed anything.
class FilterSet {
public:
    const QList<FilterItem>& rows() const { return rows_; }
    const QString& raw() const { return raw_; }
    bool shown() const { return shown_; }

    // Replaces the row with the same id.
    bool set(const FilterItem& item);
    bool setRaw(const QString& text);
    // Appends a new row on the given column.
    void add(const QString& column);
    // Removes the row; the bar hides once none is left.
    void remove(const QUuid& id);
    // No rows, no free condition, the bar hidden.
    void clear();
    // Shows or hides the bar; opening it empty adds a first row on `firstColumn`, when known.
    void toggle(const std::optional<QString>& firstColumn);

    // The rows that filter (enabled, on a column, with a value where the operator needs one)
    // as the browse request names them.
    QJsonArray requestFilters() const;
    // The free condition the request carries: only while the bar is shown and it is not blank.
    std::optional<QString> requestRawFilter() const;

private:
    QList<FilterItem> rows_;
    QString raw_;
    bool shown_ = false;
};
