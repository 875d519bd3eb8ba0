#include "editor/HistoryList.h"

#include "browser/TabHost.h"
#include "ui/RelativeDate.h"
#include "ui/ShellLabels.h"

#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace {

constexpr int sqlRole = Qt::UserRole;
constexpr int dateRole = Qt::UserRole + 1;
constexpr int padding = 6;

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

}  // namespace

HistoryList::HistoryList(QueryHistory* history, TabHost* host, Pick pick, QWidget* parent)
    : QFrame(parent),
      history_(history),
      host_(host),
      pick_(std::move(pick)),
      clock_([] { return QDateTime::currentDateTime(); }),
      search_(new QLineEdit(this)),
      stack_(new QStackedWidget(this)),
      empty_(new QLabel(tr("Ingen historik endnu"), this)),
      list_(new QListWidget(this))
{
    setFrameShape(QFrame::StyledPanel);
    setFixedSize(460, 360);
    search_->setPlaceholderText(tr("Søg i historik"));
    search_->setAccessibleName(search_->placeholderText());
    search_->setClearButtonEnabled(true);
    empty_->setTextFormat(Qt::PlainText);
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

    connect(search_, &QLineEdit::textChanged, this, &HistoryList::rebuild);
    connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        if (pick_)
            pick_(item->data(sqlRole).toString());
    });
    if (history_ && host_) {
        connect(history_, &QueryHistory::entriesChanged, this, &HistoryList::rebuild);
        connect(host_, &TabHost::connectionChanged, this, &HistoryList::rebuild);
    }
    rebuild();
}

QList<QueryHistory::Entry> HistoryList::filter(const QList<QueryHistory::Entry>& entries, const QUuid& connection,
                                               const QString& search)
{
    QList<QueryHistory::Entry> out;
    for (const QueryHistory::Entry& entry : entries) {
        if (entry.connection != connection)
            continue;
        if (!search.isEmpty() && !entry.sql.contains(search, Qt::CaseInsensitive))
            continue;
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
    rebuild();
}

QString HistoryList::shownSQL(const QString& sql)
{
    const QStringList lines = sql.split(QLatin1Char('\n'));
    return lines.mid(0, 3).join(QLatin1Char('\n'));
}

QString HistoryList::dateText(const QDateTime& date) const
{
    return relativeDate(date, clock_());
}

void HistoryList::rebuild()
{
    const QList<QueryHistory::Entry> shown = entries();
    list_->clear();
    for (const QueryHistory::Entry& entry : shown) {
        auto* item = new QListWidgetItem(shownSQL(entry.sql), list_);
        item->setData(sqlRole, entry.sql);
        item->setData(dateRole, dateText(entry.date));
        item->setToolTip(plainToolTip(entry.sql));
    }
    stack_->setCurrentWidget(shown.isEmpty() ? static_cast<QWidget*>(empty_) : list_);
}

#include "moc_HistoryList.cpp"
