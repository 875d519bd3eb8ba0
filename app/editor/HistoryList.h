#pragma once

#include "editor/QueryHistory.h"

#include <QDateTime>
#include <QFrame>
#include <QPointer>

#include <functional>

class QLabel;
class QLineEdit;
class QListWidget;
class QStackedWidget;
class TabHost;

// The earlier runs of the host's own connection, newest first, narrowed by a search
// text; a click on a row hands its SQL to `pick`. It neither changes nor saves the history.
class HistoryList : public QFrame {
    Q_OBJECT

public:
    using Pick = std::function<void(const QString& sql)>;
    using Clock = std::function<QDateTime()>;

    // Shows nothing without a history or a host.
    HistoryList(QueryHistory* history, TabHost* host, Pick pick, QWidget* parent = nullptr);

    // The entries of `connection` whose SQL holds `search` regardless of case (the search
    // as typed, blanks included), in their stored order.
    static QList<QueryHistory::Entry> filter(const QList<QueryHistory::Entry>& entries, const QUuid& connection,
                                             const QString& search);
    QList<QueryHistory::Entry> entries() const;

    // The time the dates are told relative to; the current time unless a test sets one.
    void setClock(Clock clock);

    QLineEdit* searchField() const { return search_; }
    QListWidget* list() const { return list_; }
    QLabel* emptyLabel() const { return empty_; }
    // What a row shows: at most the first three lines of its SQL, and its date.
    static QString shownSQL(const QString& sql);
    QString dateText(const QDateTime& date) const;

private:
    void rebuild();

    QPointer<QueryHistory> history_;
    QPointer<TabHost> host_;
    Pick pick_;
    Clock clock_;
    QLineEdit* search_;
    QStackedWidget* stack_;
    QLabel* empty_;
    QListWidget* list_;
};
