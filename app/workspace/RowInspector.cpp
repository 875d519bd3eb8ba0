#include "workspace/RowInspector.h"

#include "browser/TableBrowser.h"
#include "editor/QueryDocument.h"
#include "platform/ThemeIcon.h"
#include "ui/Labels.h"
#include "workspace/FieldEditor.h"
#include "workspace/Workspace.h"
#include "workspace/WorkspaceTab.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLocale>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// Field editors are made a few at a time, and each turn of the event loop makes batches only
// for so long, so a row of a thousand columns never holds the window (each field is a dozen
// widgets, and a screen reader hears of every one).
constexpr qsizetype editorsPerBatch = 5;
constexpr qint64 msPerTurn = 10;
constexpr int fieldSpacing = 14;

}  // namespace

RowInspector::RowInspector(Workspace* workspace, QWidget* parent)
    : QWidget(parent),
      workspace_(workspace),
      stack_(new QStackedWidget(this)),
      empty_(new QWidget(this)),
      emptyTitle_(plainLabel(QString(), empty_)),
      emptyDescription_(plainLabel(QString(), empty_)),
      scroll_(new QScrollArea(this))
{
    auto* symbol = plainLabel(QString(), empty_);
    symbol->setPixmap(themeIcon(QStringLiteral("view-right-new"), [] {
                          return QApplication::style()->standardIcon(QStyle::SP_FileDialogDetailedView);
                      }).pixmap(40, 40));
    symbol->setAlignment(Qt::AlignCenter);
    QFont titleFont = emptyTitle_->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    titleFont.setWeight(QFont::DemiBold);
    emptyTitle_->setFont(titleFont);
    for (QLabel* label : {emptyTitle_, emptyDescription_}) {
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
    }
    emptyDescription_->setForegroundRole(QPalette::PlaceholderText);
    auto* emptyLayout = new QVBoxLayout(empty_);
    emptyLayout->setContentsMargins(16, 16, 16, 16);
    emptyLayout->setSpacing(8);
    emptyLayout->addStretch(1);
    emptyLayout->addWidget(symbol);
    emptyLayout->addWidget(emptyTitle_);
    emptyLayout->addWidget(emptyDescription_);
    emptyLayout->addStretch(1);

    scroll_->setWidgetResizable(true);
    scroll_->setAccessibleName(tr("Række-detaljer"));
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    stack_->addWidget(empty_);
    stack_->addWidget(scroll_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(stack_);
    setAccessibleName(tr("Inspektør"));
    moreEditors_.setSingleShot(true);
    moreEditors_.setInterval(0);
    connect(&moreEditors_, &QTimer::timeout, this, &RowInspector::addMoreEditors);
    // Tied to the timer, a member: they end before the fields go with the inspector's children.
    connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, &moreEditors_, qOverload<>(&QTimer::start));
    connect(qApp, &QApplication::focusChanged, &moreEditors_, [this](QWidget*, QWidget* now) { focusMoved(now); });
    scroll_->viewport()->installEventFilter(this);

    if (workspace_) {
        connect(workspace_->tabList(), &TabList::tabsChanged, this, &RowInspector::followSelectedTab);
        connect(workspace_->tabList(), &TabList::selectedTabIDChanged, this, &RowInspector::followSelectedTab);
    }
    followSelectedTab();
}

void RowInspector::followSelectedTab()
{
    GridSource* source = nullptr;
    if (WorkspaceTab* tab = workspace_ ? workspace_->tabList()->selectedTab() : nullptr)
        source = tab->table() ? static_cast<GridSource*>(tab->table()) : static_cast<GridSource*>(tab->query());
    if (source != source_) {
        for (const QMetaObject::Connection& c : sourceConnections_)
            disconnect(c);
        sourceConnections_.clear();
        source_ = source;
        rebuildEditors({});
        if (source_) {
            sourceConnections_.append(connect(source_, &GridSource::gridVersionChanged, this, &RowInspector::refresh));
            sourceConnections_.append(connect(source_, &GridSource::selectedRowsChanged, this, &RowInspector::refresh));
            sourceConnections_.append(connect(source_, &QObject::destroyed, this, &RowInspector::followSelectedTab,
                                              Qt::QueuedConnection));
        }
    }
    refresh();
}

void RowInspector::refresh()
{
    // A hidden inspector reads nothing; it catches up when shown.
    if (!isVisible()) {
        stale_ = true;
        return;
    }
    stale_ = false;
    if (!source_) {
        showEmpty(tr("Ingen række valgt"), QString());
        return;
    }
    const GridRows& rows = source_->selectedRows();
    const qint64 count = qint64(rows.size());
    if (count != 1 || *rows.begin() >= source_->rowCount()) {
        const QString title = count >= 2 ? tr("%1 rækker valgt").arg(QLocale().toString(count)) : tr("Ingen række valgt");
        showEmpty(title, tr("Vælg én række for at se alle felter."));
        return;
    }
    const QList<GridColumn> columns = source_->gridColumns();
    if (columns != columns_ || editors_.isEmpty() != columns.isEmpty())
        rebuildEditors(columns);
    shownRow_ = *rows.begin();
    for (FieldEditor* editor : editors_)
        editor->showRow(shownRow_);
    sizeUnmade();
    stack_->setCurrentWidget(scroll_);
    if (wantsMoreEditors())
        moreEditors_.start();
}

void RowInspector::rebuildEditors(const QList<GridColumn>& columns)
{
    columns_ = columns;
    editors_.clear();
    blocks_.clear();
    // The old list goes with its editors; a focused one commits as it loses the focus.
    if (QWidget* old = scroll_->takeWidget())
        old->deleteLater();
    fields_ = new QWidget;
    fields_->installEventFilter(this);
    auto* layout = new QVBoxLayout(fields_);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(fieldSpacing);
    unmade_ = new QWidget(fields_);
    layout->addWidget(unmade_);
    layout->addStretch(1);
    scroll_->setWidget(fields_);
    shownRow_ = -1;
    lastTabStop_ = nullptr;
    addEditors();
}

void RowInspector::addEditors()
{
    if (editors_.size() >= columns_.size())
        return;
    // Each batch is a block of its own, so a new one lays out only itself and the blocks, not
    // every editor made before it.
    auto* block = new QWidget(fields_);
    auto* blockLayout = new QVBoxLayout(block);
    blockLayout->setContentsMargins(0, 0, 0, 0);
    blockLayout->setSpacing(fieldSpacing);
    const qsizetype end = std::min(columns_.size(), editors_.size() + editorsPerBatch);
    while (editors_.size() < end) {
        auto* editor = new FieldEditor(source_, columns_[editors_.size()], block);
        blockLayout->addWidget(editor);
        editors_.append(editor);
        if (shownRow_ >= 0)
            editor->showRow(shownRow_);
    }
    auto* layout = static_cast<QVBoxLayout*>(fields_->layout());
    layout->insertWidget(layout->indexOf(unmade_), block);
    // Shown now, not on the layout's later turn: until then it would take no room while the
    // room of the unmade fields has already shrunk, and the list would scroll back.
    block->show();
    blocks_.append(block);
    // Tab goes on from the fields made before, whatever the window made in between.
    for (QWidget* w = block->nextInFocusChain(); block->isAncestorOf(w); w = w->nextInFocusChain()) {
        if (!(w->focusPolicy() & Qt::TabFocus))
            continue;
        if (lastTabStop_)
            QWidget::setTabOrder(lastTabStop_, w);
        lastTabStop_ = w;
    }
    sizeUnmade();
}

int RowInspector::madeHeight() const
{
    int height = 0;
    for (const QWidget* block : blocks_)
        height += block->sizeHint().height() + fieldSpacing;
    return height;
}

void RowInspector::sizeUnmade()
{
    if (!unmade_)
        return;
    // The fields not made yet take the room the made ones take on average, so the list is
    // as long, and scrolls as far, as with all of them.
    const qsizetype left = columns_.size() - editors_.size();
    if (left <= 0 || editors_.isEmpty()) {
        unmade_->hide();
        return;
    }
    const double pitch = double(madeHeight()) / double(editors_.size());
    unmade_->setFixedHeight(std::max(0, int(std::lround(double(left) * pitch)) - fieldSpacing));
    unmade_->show();
}

bool RowInspector::wantsMoreEditors() const
{
    if (!fields_ || editors_.size() >= columns_.size())
        return false;
    // What is shown and one more view's height below it.
    const int view = scroll_->viewport()->height();
    return fields_->layout()->contentsMargins().top() + madeHeight() < scroll_->verticalScrollBar()->value() + 2 * view;
}

void RowInspector::addMoreEditors()
{
    if (!isVisible()) {
        stale_ = true;
        return;
    }
    // Batches until the list reaches the view or the turn has taken its share of time.
    QElapsedTimer turn;
    turn.start();
    while (wantsMoreEditors() && turn.elapsed() < msPerTurn)
        addEditors();
    if (wantsMoreEditors())
        moreEditors_.start();
}

bool RowInspector::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == scroll_->viewport() && event->type() == QEvent::Resize)
        moreEditors_.start();
    // The made fields' heights settle once laid out at the list's width.
    if (watched == fields_ && event->type() == QEvent::LayoutRequest)
        sizeUnmade();
    return QWidget::eventFilter(watched, event);
}

void RowInspector::focusMoved(QWidget* now)
{
    // Tab from the last field made reaches the next one: it is made when the focus comes near.
    if (now && !editors_.isEmpty() && editors_.size() < columns_.size()
        && editors_.constLast()->parentWidget()->isAncestorOf(now))
        addEditors();
}

void RowInspector::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (stale_)
        refresh();
    else if (wantsMoreEditors())
        moreEditors_.start();
}

void RowInspector::showEmpty(const QString& title, const QString& description)
{
    emptyTitle_->setText(title);
    emptyDescription_->setText(description);
    emptyDescription_->setVisible(!description.isEmpty());
    stack_->setCurrentWidget(empty_);
}

bool RowInspector::showsFields() const
{
    return stack_->currentWidget() == scroll_;
}

QString RowInspector::emptyTitle() const
{
    return showsFields() ? QString() : emptyTitle_->text();
}

QString RowInspector::emptyDescription() const
{
    return showsFields() ? QString() : emptyDescription_->text();
}

#include "moc_RowInspector.cpp"
