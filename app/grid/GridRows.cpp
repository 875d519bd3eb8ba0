/*
 * Holds a set of row numbers as sorted, disjoint, inclusive [first, last] ranges with a running
 * count in size_. insertRange merges any range that overlaps or touches the new one, and erase
 * trims or splits the range holding a row. Lookups binary-search the ranges by their last row. The
 * iterator walks rows range by range.
 */
#include "grid/GridRows.h"

#include <algorithm>

GridRows::const_iterator& GridRows::const_iterator::operator++()
{
    const auto& ranges = rows_->ranges_;
    // Steps one row within the current range. At a range's last row it jumps to the next range's
    // first row. Past the last range, row_ becomes 0 with range_ equal to the range count.
    if (row_ < ranges[range_].second) {
        ++row_;
    } else if (++range_ < ranges.size()) {
        row_ = ranges[range_].first;
    } else {
        row_ = 0;
    }
    return *this;
}

GridRows::const_iterator& GridRows::const_iterator::operator--()
{
    const auto& ranges = rows_->ranges_;
    // The range_ bound check lets a decrement from past the end step to the last range's last row;
    // decrementing at the first row is not allowed.
    if (range_ < ranges.size() && row_ > ranges[range_].first) {
        --row_;
    } else {
        --range_;
        row_ = ranges[range_].second;
    }
    return *this;
}

GridRows::GridRows(std::initializer_list<qint64> rows)
{
    for (qint64 row : rows)
        insert(row);
}

void GridRows::insertRange(qint64 first, qint64 last)
{
    if (last < first)
        return;
    // The first range that ends at or after first − 1 may touch the new one.
    auto from = std::lower_bound(ranges_.begin(), ranges_.end(), first,
                                 [](const auto& range, qint64 row) { return range.second < row - 1; });
    auto to = from;
    // Example: with ranges {1,3},{7,9}, inserting 4..6 absorbs both (size 6 → 0) and adds {1,9}
    // (size 9).
    while (to != ranges_.end() && to->first <= last + 1) {
        first = std::min(first, to->first);
        last = std::max(last, to->second);
        size_ -= to->second - to->first + 1;
        ++to;
    }
    from = ranges_.erase(from, to);
    ranges_.insert(from, {first, last});
    size_ += last - first + 1;
}

void GridRows::erase(qint64 row)
{
    // This finds the first range whose last row is at or after row; row is in it only if that
    // range's first row is not past row.
    auto it = std::lower_bound(ranges_.begin(), ranges_.end(), row,
                               [](const auto& range, qint64 r) { return range.second < r; });
    if (it == ranges_.end() || it->first > row)
        return;
    --size_;
    const auto [first, last] = *it;
    if (first == last) {
        ranges_.erase(it);
    } else if (row == first) {
        it->first = row + 1;
    } else if (row == last) {
        it->second = row - 1;
    } else {
        // Example: erasing 5 from {1,9} leaves {1,4} and inserts {6,9} right after it, keeping the
        // order.
        it->second = row - 1;
        ranges_.insert(it + 1, {row + 1, last});
    }
}

void GridRows::clear()
{
    ranges_.clear();
    size_ = 0;
}

bool GridRows::contains(qint64 row) const
{
    auto it = std::lower_bound(ranges_.begin(), ranges_.end(), row,
                               [](const auto& range, qint64 r) { return range.second < r; });
    return it != ranges_.end() && it->first <= row;
}

GridRows::const_iterator GridRows::begin() const
{
    return ranges_.empty() ? end() : const_iterator(this, 0, ranges_.front().first);
}
