#pragma once

#include "editor/QueryHistory.h"
#include "base/Generation.h"

#include <QDateTime>
#include <QFrame>
#include <QHash>
#include <QPointer>

#include <functional>

class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QStackedWidget;
class TabHost;

// The earlier runs of the host's own connection, newest first, narrowed by a search
// text; a click on a row, or Return on the highlighted one, hands its SQL to `pick`. It neither
// changes nor saves the history.
// Entries may be large (500 scripts of 100 KB): a search of more than a few megabytes runs off
// the GUI thread (the rows shown stay until its result is in), typing on searches only the
// entries that matched the shorter text, and rows are made once per entry with their tooltip
// and date worked out when asked for.
class HistoryList : public QFrame {
    Q_OBJECT

public:
    using Pick = std::function<void(const QString& sql)>;
    using Clock = std::function<QDateTime()>;

    // Shows nothing without a history or a host.
    HistoryList(QueryHistory* history, TabHost* host, Pick pick, QWidget* parent = nullptr);
    ~HistoryList() override;

    // The entries of `connection` whose SQL holds `search` regardless of case (the search
    // as typed, blanks included), in their saved order.
    static QList<QueryHistory::Entry> filter(const QList<QueryHistory::Entry>& entries, const QUuid& connection,
                                             const QString& search);
    QList<QueryHistory::Entry> entries() const;

    // The time the dates are told relative to; the current time unless a test sets one.
    void setClock(Clock clock);

    QLineEdit* searchField() const { return search_; }
    QListWidget* list() const { return list_; }
    QLabel* emptyLabel() const { return empty_; }
    // What a row shows: at most the first three lines of its SQL, each cut far past the row's
    // width, and its date. The SQL reads as a grid cell's value does (visibleValue).
    static QString shownSQL(const QString& sql);
    QString dateText(const QDateTime& date) const;
    // A row's tooltip text: its SQL, cut after 30 lines or 2,000 characters with "…", read as
    // a grid cell's value is.
    static QString toolTipText(const QString& sql);
    // Whether a search is under way off the GUI thread.
    bool searching() const { return searching_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The history or the connection changed: everything is searched again.
    void refresh();
    void search();
    void showMatches(const QString& search, const QList<QUuid>& ids);

    QPointer<QueryHistory> history_;
    QPointer<TabHost> host_;
    Pick pick_;
    Clock clock_;
    QLineEdit* search_;
    QStackedWidget* stack_;
    QLabel* empty_;
    QListWidget* list_;
    // Every row made so far, shown or not, by entry.
    QHash<QUuid, QListWidgetItem*> items_;
    Generation searches_;
    bool searching_ = false;
    // The search the rows show the result of, and whether typing on may search only them.
    QString shownSearch_;
    QList<QUuid> shownIds_;
    bool narrowable_ = false;
    bool prune_ = false;
};
