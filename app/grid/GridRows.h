/*
 * Holds a sorted set of display rows as disjoint, non-touching {first, last} ranges plus a cached
 * row count, and reads like a std::set<qint64>. Writes go through insertRange, which insert calls
 * with a one-row range, and through erase and clear. The bidirectional iterator is a position, a
 * range index and a row, bound to its set. It walks each row of each range in turn, and end() is
 * the position one past the last range.
 */
#pragma once

#include <QtGlobal>

#include <initializer_list>
#include <iterator>
#include <utility>
#include <vector>

// An ascending set of display rows kept as ranges, so selecting all of a two-million-row
// result costs one range, not two million entries. Reads like a std::set<qint64>.
class GridRows {
public:
    // Yields row numbers by value, so reference is qint64 and no pointer into the set is ever
    // handed out.
    class const_iterator {
    public:
        using iterator_category = std::bidirectional_iterator_tag;
        using value_type = qint64;
        using difference_type = std::ptrdiff_t;
        using pointer = const qint64*;
        using reference = qint64;

        const_iterator() = default;
        qint64 operator*() const { return row_; }
        const_iterator& operator++();
        // Returns a copy taken before stepping, so the caller sees the old row.
        const_iterator operator++(int)
        {
            const_iterator before = *this;
            ++*this;
            return before;
        }
        const_iterator& operator--();
        const_iterator operator--(int)
        {
            const_iterator before = *this;
            --*this;
            return before;
        }
        // Ignores rows_, so only positions taken from the same set compare meaningfully.
        bool operator==(const const_iterator& other) const { return range_ == other.range_ && row_ == other.row_; }

    private:
        friend class GridRows;
        // Private so that only GridRows builds valid positions; a default-built iterator points at
        // no set.
        const_iterator(const GridRows* rows, size_t range, qint64 row) : rows_(rows), range_(range), row_(row) {}
        const GridRows* rows_ = nullptr;
        size_t range_ = 0;
        qint64 row_ = 0;
    };
    using iterator = const_iterator;
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;
    using value_type = qint64;

    GridRows() = default;
    GridRows(std::initializer_list<qint64> rows);
    // Adds the rows one at a time through insert, so unsorted input or duplicates still end up as
    // merged ranges.
    template <typename It>
    GridRows(It first, It last)
    {
        for (; first != last; ++first)
            insert(*first);
    }

    // Adds first … last (both included); nothing when last < first.
    void insertRange(qint64 first, qint64 last);
    void insert(qint64 row) { insertRange(row, row); }
    void erase(qint64 row);
    void clear();

    bool contains(qint64 row) const;
    // Returns 0 or 1, as std::set::count does.
    size_t count(qint64 row) const { return contains(row) ? 1 : 0; }
    qint64 size() const { return size_; }
    bool empty() const { return ranges_.empty(); }
    // The ranges, ascending, disjoint and never touching: {first, last}.
    const std::vector<std::pair<qint64, qint64>>& ranges() const { return ranges_; }

    const_iterator begin() const;
    // end() uses range index ranges_.size() with row 0, and stepping past the last row of the last
    // range must land exactly on that position.
    const_iterator end() const { return {this, ranges_.size(), 0}; }
    // Reverse iteration starts by stepping back from end(), which must move to the last row of the
    // last range.
    const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
    const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }

    // Because ranges are kept merged and ordered, equal sets always give equal vectors, for
    // example {1, 2, 3} and {3, 1, 2} both as {{1, 3}}.
    bool operator==(const GridRows& other) const { return ranges_ == other.ranges_; }

private:
    std::vector<std::pair<qint64, qint64>> ranges_;
    // size() reads this instead of summing the ranges; every change to ranges_ must keep it equal
    // to the number of rows.
    qint64 size_ = 0;
};
