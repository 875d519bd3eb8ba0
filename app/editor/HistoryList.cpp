#include "editor/HistoryList.h"

#include "base/BackgroundPool.h"
#include "base/MainThread.h"
#include "base/VisibleName.h"
#include "tab/TabHost.h"
#include "ui/Labels.h"
#include "ui/LineEdit.h"
#include "ui/RelativeDate.h"

#include <QFontDatabase>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QSet>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int sqlRole = Qt::UserRole;
constexpr int dateRole = Qt::UserRole + 1;
constexpr int padding = 6;
// Up to this many characters of SQL are searched on the GUI thread; more go to the pool.
constexpr qsizetype searchHereUpTo = 2 * 1000 * 1000;

QFont sqlFont()
{
    return QFontDatabase::systemFont(QFontDatabase::FixedFont);
}

QFont dateFont(const QFont& base)
{
    QFont f = base;
    f.setPointSizeF(base.pointSizeF() * 0.85);
    return f;
}

// A row: the SQL (at most three lines, monospaced) over its relative date.
class EntryDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        opt.text.clear();
        opt.widget->style()->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);

        const bool selected = opt.state & QStyle::State_Selected;
        const QPalette& pal = opt.palette;
        const QRect area = opt.rect.adjusted(padding, padding, -padding, -padding);
        const QString sql = index.data(Qt::DisplayRole).toString();
        const QFont mono = sqlFont();
        const QFontMetrics sqlMetrics(mono);
        painter->save();
        painter->setFont(mono);
        painter->setPen(pal.color(selected ? QPalette::HighlightedText : QPalette::Text));
        int y = area.top();
        for (const QString& line : sql.split(QLatin1Char('\n'))) {
            painter->drawText(QRect(area.left(), y, area.width(), sqlMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                              sqlMetrics.elidedText(line, Qt::ElideRight, area.width()));
            y += sqlMetrics.lineSpacing();
        }
        const QFont small = dateFont(opt.font);
        painter->setFont(small);
        painter->setPen(pal.color(selected ? QPalette::HighlightedText : QPalette::PlaceholderText));
        painter->drawText(QRect(area.left(), y + 2, area.width(), QFontMetrics(small).height()),
                          Qt::AlignLeft | Qt::AlignVCenter, index.data(dateRole).toString());
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const int lines = int(index.data(Qt::DisplayRole).toString().count(QLatin1Char('\n'))) + 1;
        const int height = lines * QFontMetrics(sqlFont()).lineSpacing() + 2 + QFontMetrics(dateFont(option.font)).height();
        return {option.rect.width(), height + 2 * padding};
    }
};

// A row of an entry. Its text is made once; its tooltip and its date (relative to the list's
// clock) when they are asked for.
class EntryItem : public QListWidgetItem {
public:
    EntryItem(const QueryHistory::Entry& entry, const HistoryList* list)
        : QListWidgetItem(HistoryList::shownSQL(entry.sql)), sql_(entry.sql), date_(entry.date), list_(list)
    {
    }

    QVariant data(int role) const override
    {
        switch (role) {
        case sqlRole:
            return sql_;
        case dateRole:
            return list_->dateText(date_);
        case Qt::ToolTipRole:
            return plainToolTip(HistoryList::toolTipText(sql_));
        default:
            return QListWidgetItem::data(role);
        }
    }

private:
    QString sql_;
    QDateTime date_;
    const HistoryList* list_;
};

bool matches(const QueryHistory::Entry& entry, const QString& search)
{
    return search.isEmpty() || entry.sql.contains(search, Qt::CaseInsensitive);
}

}  // namespace

HistoryList::HistoryList(QueryHistory* history, TabHost* host, Pick pick, QWidget* parent)
    : QFrame(parent),
      history_(history),
      host_(host),
      pick_(std::move(pick)),
      clock_([] { return QDateTime::currentDateTime(); }),
      search_(new LineEdit(this)),
      stack_(new QStackedWidget(this)),
      empty_(plainLabel(tr("Ingen historik endnu"), this)),
      list_(new QListWidget(this))
{
    setFrameShape(QFrame::StyledPanel);
    setFixedSize(460, 360);
    search_->setPlaceholderText(tr("Søg i historik"));
    search_->setAccessibleName(search_->placeholderText());
    search_->setClearButtonEnabled(true);
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setForegroundRole(QPalette::PlaceholderText);
    list_->setItemDelegate(new EntryDelegate(list_));
    list_->setUniformItemSizes(false);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setAccessibleName(tr("Historik"));
    stack_->addWidget(empty_);
    stack_->addWidget(list_);

    auto* searchRow = new QVBoxLayout;
    searchRow->setContentsMargins(10, 10, 10, 10);
    searchRow->addWidget(search_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(searchRow);
    layout->addWidget(stack_, 1);

    connect(search_, &QLineEdit::textChanged, this, &HistoryList::search);
    connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        if (pick_)
            pick_(item->data(sqlRole).toString());
    });
    list_->installEventFilter(this);
    // The row the keys are on is the selected one: Tab into the list lands on the first row
    // without selecting it, and with one row no arrow key would select it.
    connect(list_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
        if (current.isValid() && !list_->selectionModel()->isSelected(current))
            list_->selectionModel()->select(current, QItemSelectionModel::ClearAndSelect);
    });
    if (history_ && host_) {
        connect(history_, &QueryHistory::entriesChanged, this, &HistoryList::refresh);
        connect(host_, &TabHost::connectionChanged, this, &HistoryList::refresh);
    }
    refresh();
}

bool HistoryList::eventFilter(QObject* watched, QEvent* event)
{
    // Return or Enter picks the highlighted row as a click does.
    if (watched == list_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        QListWidgetItem* current = list_->currentItem();
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && current && current->isSelected()) {
            if (pick_)
                pick_(current->data(sqlRole).toString());
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}

HistoryList::~HistoryList()
{
    // A search still running stops at its next entry.
    searches_.next();
    // The rows not in the list are this list's own; the list deletes the others.
    for (QListWidgetItem* item : std::as_const(items_)) {
        if (!item->listWidget())
            delete item;
    }
}

QList<QueryHistory::Entry> HistoryList::filter(const QList<QueryHistory::Entry>& entries, const QUuid& connection,
                                               const QString& search)
{
    QList<QueryHistory::Entry> out;
    for (const QueryHistory::Entry& entry : entries) {
        if (entry.connection == connection && matches(entry, search))
            out.append(entry);
    }
    return out;
}

QList<QueryHistory::Entry> HistoryList::entries() const
{
    if (!history_ || !host_)
        return {};
    return filter(history_->entries(), host_->connectionId(), search_->text());
}

void HistoryList::setClock(Clock clock)
{
    clock_ = std::move(clock);
    list_->viewport()->update();
}

QString HistoryList::shownSQL(const QString& sql)
{
    // A row is far narrower than this: a longer line would be laid out only to be elided.
    constexpr qsizetype longestLine = 500;
    QString out;
    for (qsizetype from = 0, line = 0; line < 3; ++line) {
        qsizetype end = sql.indexOf(QLatin1Char('\n'), from);
        if (end < 0)
            end = sql.size();
        qsizetype length = std::min(end - from, longestLine);
        if (length < end - from && sql[from + length - 1].isHighSurrogate())
            --length;
        if (line > 0)
            out += QLatin1Char('\n');
        out += QStringView(sql).mid(from, length);
        if (end == sql.size())
            break;
        from = end + 1;
    }
    // As a grid cell shows a value: a control that would reorder what is drawn beside it
    // shows as its code, so the row reads in the order the SQL runs.
    return visibleValue(out);
}

QString HistoryList::dateText(const QDateTime& date) const
{
    return relativeDate(date, clock_());
}

QString HistoryList::toolTipText(const QString& sql)
{
    constexpr qsizetype longest = 2000;
    constexpr int lines = 30;
    qsizetype end = std::min(sql.size(), longest);
    for (qsizetype i = 0, breaks = 0; i < end; ++i) {
        if (sql[i] == QLatin1Char('\n') && ++breaks == lines)
            end = i;
    }
    if (end == sql.size())
        return visibleValue(sql);
    if (end > 0 && sql[end - 1].isHighSurrogate())
        --end;
    return visibleValue(sql.left(end)) + QChar(0x2026);
}

void HistoryList::refresh()
{
    narrowable_ = false;
    prune_ = true;
    search();
}

void HistoryList::search()
{
    const QString text = search_->text();
    const Generation::Ticket ticket = searches_.next();
    searching_ = false;
    if (!history_ || !host_) {
        showMatches(text, {});
        return;
    }
    // Typing on from the text shown: an entry holding the longer text holds the shorter one.
    const bool narrow = narrowable_ && !shownSearch_.isEmpty() && text.contains(shownSearch_);
    const QSet<QUuid> shown = narrow ? QSet<QUuid>(shownIds_.cbegin(), shownIds_.cend()) : QSet<QUuid>();
    const QUuid connection = host_->connectionId();
    QList<QueryHistory::Entry> candidates;
    qsizetype characters = 0;
    for (const QueryHistory::Entry& entry : history_->entries()) {
        if (entry.connection == connection && (!narrow || shown.contains(entry.id))) {
            candidates.append(entry);
            characters += entry.sql.size();
        }
    }
    if (text.isEmpty() || characters <= searchHereUpTo) {
        QList<QUuid> ids;
        for (const QueryHistory::Entry& entry : std::as_const(candidates)) {
            if (matches(entry, text))
                ids.append(entry.id);
        }
        showMatches(text, ids);
        return;
    }
    // The texts are shared with the history's list (implicitly shared, read-only here); a newer
    // search or a change of the history stops this one.
    searching_ = true;
    BackgroundPool::run([candidates = std::move(candidates), text, ticket, receiver = MainThread::Receiver(this, ticket), this] {
        QList<QUuid> ids;
        for (const QueryHistory::Entry& entry : candidates) {
            if (!ticket.isCurrent())
                return;
            if (matches(entry, text))
                ids.append(entry.id);
        }
        MainThread::post(receiver, [this, text, ids] {
            searching_ = false;
            showMatches(text, ids);
        });
    });
}

void HistoryList::showMatches(const QString& search, const QList<QUuid>& ids)
{
    shownSearch_ = search;
    narrowable_ = true;
    const bool same = shownIds_ == ids && list_->count() == ids.size();
    shownIds_ = ids;
    if (!same || prune_) {
        QHash<QUuid, const QueryHistory::Entry*> byId;
        if (history_) {
            for (const QueryHistory::Entry& entry : history_->entries())
                byId.insert(entry.id, &entry);
        }
        list_->setUpdatesEnabled(false);
        // The rows are taken out and put back in the new order, not made again.
        for (int row = list_->count() - 1; row >= 0; --row)
            list_->takeItem(row);
        for (const QUuid& id : ids) {
            QListWidgetItem*& item = items_[id];
            if (!item) {
                const QueryHistory::Entry* entry = byId.value(id);
                if (!entry) {
                    items_.remove(id);
                    continue;
                }
                item = new EntryItem(*entry, this);
            }
            list_->addItem(item);
        }
        // Rows of entries the history no longer holds go.
        if (prune_) {
            prune_ = false;
            for (auto it = items_.begin(); it != items_.end();) {
                if (!byId.contains(it.key()) && !it.value()->listWidget()) {
                    delete it.value();
                    it = items_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        list_->setUpdatesEnabled(true);
    }
    stack_->setCurrentWidget(list_->count() == 0 ? static_cast<QWidget*>(empty_) : list_);
}

#include "moc_HistoryList.cpp"
