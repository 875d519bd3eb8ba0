// The data grid: its row set, its model over a grid source, editing, keys, menus and copying.
#include "browser/GridRows.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

TEST(GridRows, KeepsRangesMergedAndReadsLikeASet)
{
    GridRows rows{5, 1, 2, 3, 9};
    EXPECT_EQ(rows.ranges(), (std::vector<std::pair<qint64, qint64>>{{1, 3}, {5, 5}, {9, 9}}));
    rows.insert(4);
    rows.insertRange(6, 8);
    EXPECT_EQ(rows.ranges(), (std::vector<std::pair<qint64, qint64>>{{1, 9}}));
    EXPECT_EQ(rows.size(), 9);
    rows.erase(5);
    rows.erase(1);
    rows.erase(42);
    EXPECT_EQ(rows.ranges(), (std::vector<std::pair<qint64, qint64>>{{2, 4}, {6, 9}}));
    EXPECT_EQ(std::vector<qint64>(rows.begin(), rows.end()), (std::vector<qint64>{2, 3, 4, 6, 7, 8, 9}));
    EXPECT_EQ(std::vector<qint64>(rows.rbegin(), rows.rend()), (std::vector<qint64>{9, 8, 7, 6, 4, 3, 2}));
    EXPECT_TRUE(rows.contains(6));
    EXPECT_FALSE(rows.contains(5));
    EXPECT_EQ(rows.count(10), 0u);
}

TEST(GridRows, AgreesWithASetOnScatteredInserts)
{
    GridRows rows;
    std::set<qint64> expected;
    quint32 seed = 7;
    for (int i = 0; i < 2000; ++i) {
        seed = seed * 1103515245u + 12345u;
        const qint64 first = (seed >> 8) % 500;
        const qint64 last = first + (seed >> 4) % 4;
        rows.insertRange(first, last);
        for (qint64 r = first; r <= last; ++r)
            expected.insert(r);
        if (i % 3 == 0) {
            rows.erase(first + 1);
            expected.erase(first + 1);
        }
    }
    EXPECT_EQ(std::vector<qint64>(rows.begin(), rows.end()), std::vector<qint64>(expected.begin(), expected.end()));
    EXPECT_EQ(rows.size(), qint64(expected.size()));
}

TEST(GridRows, HoldsAllOfTwoMillionRowsAsOneRange)
{
    GridRows rows;
    rows.insertRange(0, 1'999'999);
    EXPECT_EQ(rows.size(), 2'000'000);
    EXPECT_EQ(rows.ranges().size(), 1u);
    EXPECT_EQ(*rows.rbegin(), 1'999'999);
}

} // namespace
