#pragma once

#include <QString>

// One server-side sort key: a column name as the page's result names it.
struct SortKey {
    QString column;
    bool descending = false;

    bool operator==(const SortKey&) const = default;
};
