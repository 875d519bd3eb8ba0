/*
 * Builds the browse request for a table page and keeps the page's offset, sort keys and row count,
 * with each change reporting whether anything moved so the caller knows whether to reload. Two
 * Generation counters, one for page loads and one for counts, hand out tickets; advancing a
 * counter makes every earlier ticket not current, which is how countAnswered drops late answers
 * and stop drops everything under way. The browser passes in the row count of the page it shows
 * wherever paging depends on it.
 */
#include "browser/TablePager.h"

#include "browser/FilterSet.h"
#include "engine/TableRef.h"

#include <QJsonArray>

#include <algorithm>
#include <utility>

QJsonObject TablePager::browseSpec(const TableRef& table, const FilterSet& filters, bool withRowid,
                                   bool withTableoid, bool withClasses) const
{
    QJsonArray order;
    for (const SortKey& key : sort_)
        order.append(QJsonObject{{QStringLiteral("column"), key.column}, {QStringLiteral("descending"), key.descending}});

    // "with_rowid" is always sent, while "raw_filter", "with_tableoid" and "with_classes" are
    // added only when they apply, so a request without them simply lacks those keys.
    QJsonObject browse{{QStringLiteral("schema"), table.schema},
                       {QStringLiteral("table"), table.name},
                       {QStringLiteral("limit"), pageSize_},
                       {QStringLiteral("offset"), offset_},
                       {QStringLiteral("order"), order},
                       {QStringLiteral("filters"), filters.requestFilters()},
                       {QStringLiteral("with_rowid"), withRowid}};
    if (const std::optional<QString> raw = filters.requestRawFilter())
        browse.insert(QStringLiteral("raw_filter"), *raw);
    if (withTableoid)
        browse.insert(QStringLiteral("with_tableoid"), true);
    if (withClasses)
        browse.insert(QStringLiteral("with_classes"), true);
    return browse;
}

bool TablePager::hasNextPage(std::optional<qint64> shownRows) const
{
    if (!shownRows)
        return false;
    // With an exact total, offset 1000, page size 1000 and 500 rows shown against a total of 1500,
    // 1500 < 1500 is false, so there is no next page; without a trusted total, only a full page
    // (500 >= 1000 fails here) counts as possibly having more.
    if (totalCount_ && !countIsEstimate_ && !countLoading_)
        return offset_ + *shownRows < *totalCount_;
    return *shownRows >= pageSize_;
}

bool TablePager::toNextPage(std::optional<qint64> shownRows)
{
    if (!hasNextPage(shownRows))
        return false;
    offset_ += pageSize_;
    return true;
}

bool TablePager::toPreviousPage()
{
    // From offset 500 with page size 1000 the offset clamps to 0 and true is returned; already at
    // 0 it stays 0 and false is returned.
    const qint64 previous = std::max<qint64>(0, offset_ - pageSize_);
    return std::exchange(offset_, previous) != previous;
}

bool TablePager::toFirstPage()
{
    return std::exchange(offset_, 0) != 0;
}

void TablePager::toggleSort(const QString& column)
{
    if (sort_.isEmpty() || sort_.first().column != column)
        sort_ = {SortKey{column, false}};
    else if (!sort_.first().descending)
        sort_ = {SortKey{column, true}};
    else
        sort_.clear();
    // Any sort change, including clearing it, returns to the first page, because the old offset
    // would point into rows in a different order.
    offset_ = 0;
}

Generation::Ticket TablePager::startLoad()
{
    return loads_.next();
}

std::optional<Generation::Ticket> TablePager::startCount(std::optional<qint64> pageRows)
{
    // A newer count makes this one's answer unwanted; a newer page does not.
    const Generation::Ticket ticket = counts_.next();
    // For example, on the first page with page size 1000 and 37 rows, the count is set to an exact
    // 37 and no ticket is returned; the counter has still advanced, so an older count's answer is
    // dropped.
    if (pageRows && offset_ == 0 && *pageRows < pageSize_) {
        setCount(*pageRows, false);
        return std::nullopt;
    }
    countLoading_ = true;
    return ticket;
}

bool TablePager::countAnswered(const Generation::Ticket& ticket, const CountReply& answer)
{
    return ticket.isCurrent() && setCount(answer.count, answer.estimated);
}

bool TablePager::stop()
{
    loads_.next();
    counts_.next();
    return std::exchange(countLoading_, false);
}

bool TablePager::setCount(std::optional<qint64> count, bool estimated)
{
    const bool wasLoading = std::exchange(countLoading_, false);
    // Clearing a count that was loading counts as a change even when the total and estimate flag
    // stay the same, so the caller refreshes the loading state.
    if (count == totalCount_ && estimated == countIsEstimate_ && !wasLoading)
        return false;
    totalCount_ = count;
    countIsEstimate_ = estimated;
    return true;
}
