#pragma once

#include "browser/SortKey.h"
#include "engine/CountReply.h"
#include "base/Generation.h"

#include <QJsonObject>
#include <QStringList>
#include <QList>

#include <optional>

class FilterSet;
struct TableRef;

// Where a table tab stands in its rows and how many there are: the page size, the offset of
// the page, the server-side sort keys and the row count (exact or estimated, and whether a
// count is being read), with the generations that make an older load's or count's answer
// stale. The page itself stays with the browser, which hands in its row count where paging
// depends on it. Changing it loads nothing; each change says whether it changed anything.
class TablePager {
public:
    explicit TablePager(qint64 pageSize) : pageSize_(pageSize) {}

    qint64 pageSize() const { return pageSize_; }
    qint64 offset() const { return offset_; }
    const QList<SortKey>& sort() const { return sort_; }
    std::optional<qint64> totalCount() const { return totalCount_; }
    bool countIsEstimate() const { return countIsEstimate_; }
    // A count is being read; the total held meanwhile may belong to an earlier filter and is
    // not trusted for paging.
    bool countLoading() const { return countLoading_; }

    // The browse object of the page and count requests of `table` as `filters` filter it; the
    // page leads with each row's row identity, or its PostgreSQL table, and carries its SQLite
    // cells' storage classes, when asked.
    QJsonObject browseSpec(const TableRef& table, const FilterSet& filters, bool withRowid,
                           bool withTableoid = false, bool withClasses = false) const;

    // Paging past the page shown, which holds `shownRows` rows (absent: no page is shown). An
    // exact total that is not being read again decides; otherwise a full page may have more
    // after it.
    bool hasNextPage(std::optional<qint64> shownRows) const;
    bool toNextPage(std::optional<qint64> shownRows);
    // Never before the first row.
    bool toPreviousPage();
    bool toFirstPage();
    // A header click on `column`: ascending, then descending, then the server's own order;
    // another column is sorted by alone, ascending. Always back to the first page.
    void toggleSort(const QString& column);

    // A page load starts: every older load's answer is stale from now on.
    Generation::Ticket startLoad();
    // The count after a page of `pageRows` rows arrived: absent when that page, the first,
    // holds every row (the count is taken from it), else the ticket of the count to read.
    // Either way an older count's answer is stale from now on.
    std::optional<Generation::Ticket> startCount(std::optional<qint64> pageRows);
    // A count's answer: an absent count (also a failed count's) leaves none rather than an
    // earlier filter's. Dropped when a newer count started or loading stopped.
    bool countAnswered(const Generation::Ticket& ticket, const CountReply& answer);
    // Nothing is loading any more: every answer under way is stale.
    bool stop();

private:
    bool setCount(std::optional<qint64> count, bool estimated);

    qint64 pageSize_;
    qint64 offset_ = 0;
    QList<SortKey> sort_;
    std::optional<qint64> totalCount_;
    bool countIsEstimate_ = false;
    bool countLoading_ = false;
    Generation loads_;
    Generation counts_;
};
