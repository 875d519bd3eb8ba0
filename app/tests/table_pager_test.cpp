// A table tab's paging and counting on their own: whether a next page exists under an exact,
// estimated or outdated count, when the page itself is the count, and which count answer is
// used when loads and counts overlap.
#include "browser/TablePager.h"
#include "engine/CountReply.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

constexpr qint64 pageSize = 1000;

// How a case's total is set before it is checked. `none` takes no count, `exact` and `estimate`
// take one answer, and `exactBeingReadAgain` takes an exact answer and then starts a second count
// that is never answered.
enum class Count { none,
                   exact,
                   estimate,
                   exactBeingReadAgain };

// A pager at `offset` (reached over full pages) holding `count` as `total`.
TablePager pagerWith(qint64 offset, Count count, qint64 total)
{
    TablePager pager(pageSize);
    // Reaches `offset` by moving over full pages. Until a count is taken, every full page must
    // have a next page, so a false return here means the setup itself went wrong.
    while (pager.offset() < offset) {
        if (!pager.toNextPage(pageSize))
            ADD_FAILURE() << "a full page without a count has a next page";
    }
    if (count == Count::none)
        return pager;
    // The count is started with a full page so that it is read rather than taken from the page
    // itself (see OnlyAShortFirstPageIsItsOwnCount). CountReply's second field is true only for an
    // estimate.
    const std::optional<Generation::Ticket> ticket = pager.startCount(pageSize);
    if (!ticket || !pager.countAnswered(*ticket, CountReply{total, count == Count::estimate}))
        ADD_FAILURE() << "the count was not taken";
    // After this second start, the exact total no longer ends paging. For example, a total of 2000
    // at offset 1000 with a full page still has a next page in the cases below.
    if (count == Count::exactBeingReadAgain)
        pager.startCount(pageSize);
    return pager;
}

TEST(TablePagerTest, ANextPageFollowsAFullPageUnlessAnExactTotalEndsIt)
{
    struct Case {
        const char* what;
        Count count;
        qint64 total;
        qint64 offset;
        // Rows in the page on screen; nullopt means no page is loaded, and that never has a next
        // page.
        std::optional<qint64> shownRows;
        bool next;
    };
    // Worked cases: an exact 2000 at offset 1000 plus a full 1000-row page reaches the total, so
    // paging stops. An estimate of 1500 at offset 2000 with a full page still pages on, because
    // only an exact total ends paging.
    const Case cases[] = {
        {"no page shown", Count::none, 0, 0, std::nullopt, false},
        {"a full page, no count", Count::none, 0, 0, pageSize, true},
        {"a short page, no count", Count::none, 0, 0, pageSize - 1, false},
        {"exact total past this page", Count::exact, 2500, 1000, pageSize, true},
        {"exact total reached by a short page", Count::exact, 2500, 2000, 500, false},
        {"exact total reached by a full page", Count::exact, 2000, 1000, pageSize, false},
        {"estimate, short page", Count::estimate, 2500, 2000, 500, false},
        {"estimate, full page", Count::estimate, 2500, 2000, pageSize, true},
        {"estimate below the rows shown, full page", Count::estimate, 1500, 2000, pageSize, true},
        {"exact total of an earlier filter, full page", Count::exactBeingReadAgain, 2000, 1000, pageSize, true},
        {"exact total of an earlier filter, short page", Count::exactBeingReadAgain, 5000, 0, 10, false},
    };
    for (const Case& c : cases) {
        TablePager pager = pagerWith(c.offset, c.count, c.total);
        EXPECT_EQ(pager.hasNextPage(c.shownRows), c.next) << c.what;
        // toNextPage must agree with hasNextPage, and it moves the offset by exactly one page only
        // when it returns true.
        EXPECT_EQ(pager.toNextPage(c.shownRows), c.next) << c.what;
        EXPECT_EQ(pager.offset(), c.next ? c.offset + pageSize : c.offset) << c.what;
    }
}

TEST(TablePagerTest, OnlyAShortFirstPageIsItsOwnCount)
{
    struct Case {
        const char* what;
        qint64 offset;
        // nullopt: no page was loaded.
        std::optional<qint64> pageRows;
        std::optional<qint64> count;  // taken from the page; absent: a count is read
    };
    const Case cases[] = {
        {"short first page", 0, 37, 37},
        {"empty first page", 0, 0, 0},
        {"full first page", 0, pageSize, std::nullopt},
        {"short later page", pageSize, 10, std::nullopt},
        {"no page", 0, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        // Every case starts from an estimate of 123456, so a count taken from the page shows as a
        // change and a count being read shows as no change.
        TablePager pager = pagerWith(c.offset, Count::estimate, 123456);
        // A ticket comes back only when a count must be read. A short page at offset 0 (37 rows,
        // or 0) becomes the exact total at once and yields no ticket.
        const std::optional<Generation::Ticket> ticket = pager.startCount(c.pageRows);
        EXPECT_EQ(ticket.has_value(), !c.count) << c.what;
        EXPECT_EQ(pager.countLoading(), !c.count) << c.what;
        EXPECT_EQ(pager.totalCount(), c.count ? c.count : 123456) << c.what << ": the count shown stays while read";
        EXPECT_EQ(pager.countIsEstimate(), !c.count) << c.what;
    }
}

TEST(TablePagerTest, OnlyTheNewestCountIsUsedWhateverTheLoads)
{
    TablePager pager(pageSize);
    const std::optional<Generation::Ticket> older = pager.startCount(pageSize);
    // Starting a second count outdates the first count's ticket.
    const std::optional<Generation::Ticket> newer = pager.startCount(pageSize);
    ASSERT_TRUE(older && newer);
    // Loads carry their own generation, so this load leaves the newer count's ticket current.
    const Generation::Ticket load = pager.startLoad();
    // An outdated answer is refused and changes nothing, so the total stays absent.
    EXPECT_FALSE(pager.countAnswered(*older, CountReply{5, false})) << "a newer count was asked for";
    EXPECT_EQ(pager.totalCount(), std::nullopt);
    EXPECT_TRUE(pager.countLoading());
    EXPECT_TRUE(pager.countAnswered(*newer, CountReply{7, true})) << "a newer page does not outdate the count";
    EXPECT_EQ(pager.totalCount(), 7);
    EXPECT_TRUE(pager.countIsEstimate());
    EXPECT_FALSE(pager.countLoading());
    const Generation::Ticket newerLoad = pager.startLoad();
    EXPECT_FALSE(load.isCurrent()) << "a newer load outdates the older one";
    EXPECT_TRUE(newerLoad.isCurrent());

    // A short first page is the count: an answer still under way is not wanted any more.
    const std::optional<Generation::Ticket> outdated = pager.startCount(pageSize);
    // A short first page of 37 rows yields no ticket, sets an exact total of 37, and outdates the
    // count started just before.
    EXPECT_FALSE(pager.startCount(37));
    EXPECT_FALSE(pager.countAnswered(*outdated, CountReply{7, true}));
    EXPECT_EQ(pager.totalCount(), 37);
    EXPECT_FALSE(pager.countIsEstimate());

    // A failed count shows none rather than an earlier filter's total.
    const std::optional<Generation::Ticket> failing = pager.startCount(pageSize);
    // A default CountReply is still the current answer: it is taken and clears the total instead
    // of keeping 37.
    EXPECT_TRUE(pager.countAnswered(*failing, CountReply{}));
    EXPECT_EQ(pager.totalCount(), std::nullopt);

    // Stopping drops what is under way and ends the count's loading.
    const std::optional<Generation::Ticket> dropped = pager.startCount(pageSize);
    const Generation::Ticket droppedLoad = pager.startLoad();
    // stop returns true because a count and a load were under way; it outdates both of their
    // tickets.
    EXPECT_TRUE(pager.stop());
    EXPECT_FALSE(pager.countLoading());
    EXPECT_FALSE(droppedLoad.isCurrent());
    EXPECT_FALSE(pager.countAnswered(*dropped, CountReply{9, false}));
    EXPECT_EQ(pager.totalCount(), std::nullopt);
    EXPECT_FALSE(pager.stop()) << "nothing was loading";
}

}  // namespace
