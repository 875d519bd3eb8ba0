#include "workspace/TabStrip.h"

#include "platform/Icons.h"
#include "ui/Labels.h"
#include "workspace/TabClosePrompt.h"
#include "workspace/TabButton.h"
#include "workspace/Workspace.h"

#include <algorithm>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QHBoxLayout>
#include <QScrollBar>
#include <QSet>
#include <QTimer>
#include <QToolButton>

namespace {

// How long one turn of the event loop makes new buttons, at least.
constexpr qint64 buildSliceMs = 8;

}  // namespace

TabStrip::TabStrip(Workspace* workspace, QWidget* parent)
    : QScrollArea(parent), workspace_(workspace)
{
    setFrameShape(QFrame::NoFrame);
    setAccessibleName(tr("Faner"));
    // The tabs' own buttons are the stops.
    setFocusPolicy(Qt::NoFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    setBackgroundRole(QPalette::Window);
    row_ = new QWidget(this);
    layout_ = new QHBoxLayout(row_);
    layout_->setContentsMargins(8, 5, 8, 5);
    layout_->setSpacing(4);
    // "+" follows the last tab; once the tabs overflow it stays at the strip's right edge,
    // outside the scrolled row, so it can always be reached. Its slot in the row keeps the
    // room it takes after the last tab.
    plusSlot_ = new QWidget(row_);
    plusSlot_->setFixedSize(24, 24);
    // A tab that grows or shrinks (its pending-edits dot, its title) moves the slot alone.
    plusSlot_->installEventFilter(this);
    layout_->addWidget(plusSlot_);
    layout_->addStretch(1);
    setWidget(row_);
    plus_ = new QToolButton(this);
    plus_->setAutoRaise(true);
    plus_->setFixedSize(24, 24);
    plus_->setIcon(addIcon());
    setPlainToolTip(plus_, tr("Ny forespørgsel (Ctrl+T)"));
    plus_->setAccessibleName(tr("Ny forespørgsel"));
    connect(plus_, &QToolButton::clicked, this, [this] {
        if (workspace_)
            workspace_->newQuery();
    });
    connect(workspace->tabList(), &TabList::tabsChanged, this, &TabStrip::rebuild);
    connect(workspace->tabList(), &TabList::selectedTabIDChanged, this, &TabStrip::selectionChanged);
    rebuild();
    setFixedHeight(row_->sizeHint().height());
    shown_ = true;
}

QList<TabButton*> TabStrip::buttons() const
{
    QList<TabButton*> ordered;
    for (int i = 0; i < layout_->count(); ++i) {
        if (auto* b = qobject_cast<TabButton*>(layout_->itemAt(i)->widget()))
            ordered.append(b);
    }
    return ordered;
}

void TabStrip::rebuild()
{
    if (!workspace_)
        return;
    building_ = false;
    const QList<WorkspaceTab*>& tabs = workspace_->tabList()->tabs();
    // A button may be closing its own tab from inside one of its handlers: it goes once
    // that handler is over.
    QSet<QUuid> ids;
    for (WorkspaceTab* tab : tabs)
        ids.insert(tab->id());
    for (auto it = buttons_.begin(); it != buttons_.end();) {
        if (ids.contains(it.key())) {
            ++it;
            continue;
        }
        layout_->removeWidget(it.value());
        it.value()->hide();
        it.value()->deleteLater();
        it = buttons_.erase(it);
    }
    // Showing a button in a shown row lays the whole row out again; it is laid out once, below.
    // A button that stands where it belongs stays, so an appended tab moves none of the others.
    layout_->setEnabled(false);
    // Each turn lays the whole row out once more: a turn makes buttons for at least as long as
    // the last turn's layout took, so that thousands of tabs cost a few layouts, not one per
    // handful of buttons.
    const qint64 budget = std::max(buildSliceMs, layoutMs_);
    QElapsedTimer slice;
    slice.start();
    const std::optional<QUuid> selected = workspace_->tabList()->selectedTabID();
    int at = 0;
    for (WorkspaceTab* tab : tabs) {
        TabButton* b = buttons_.value(tab->id());
        if (!b) {
            if (slice.elapsed() >= budget && selected != tab->id()) {
                building_ = true;
                break;
            }
            b = new TabButton(tab, workspace_->tabList(), row_);
            connect(b, &TabButton::closeRequested, this, &TabStrip::closeTab);
            buttons_.insert(tab->id(), b);
            layout_->insertWidget(at, b);
            b->show();
        } else if (layout_->itemAt(at)->widget() != b) {
            layout_->removeWidget(b);
            layout_->insertWidget(at, b);
        }
        b->setSelected(selected == tab->id());
        ++at;
    }
    QElapsedTimer layingOut;
    layingOut.start();
    layout_->setEnabled(true);
    layout_->activate();
    if (building_)
        QTimer::singleShot(0, this, [this] {
            if (building_)
                rebuild();
        });
    // A new tab is selected before its button exists: the scroll waits for the button.
    if (shown_)
        scrollToSelected();
    else
        placePlus();
    layoutMs_ = layingOut.elapsed();
}

void TabStrip::selectionChanged()
{
    if (!workspace_)
        return;
    for (auto it = buttons_.cbegin(); it != buttons_.cend(); ++it)
        it.value()->setSelected(workspace_->tabList()->selectedTabID() == it.key());
    scrollToSelected();
}

void TabStrip::scrollToSelected()
{
    // The row is laid out and the scroll range follows it now, not at the next event round,
    // so the scroll reaches a button that was only just added.
    layout_->activate();
    QEvent relayout(QEvent::LayoutRequest);
    QCoreApplication::sendEvent(this, &relayout);
    placePlus();
    if (!workspace_)
        return;
    if (const std::optional<QUuid>& id = workspace_->tabList()->selectedTabID()) {
        // With the row's own padding beside it, as when the row is not scrolled.
        if (TabButton* b = buttons_.value(*id))
            ensureWidgetVisible(b, layout_->contentsMargins().left(), 0);
    }
    placePlus();
}

bool TabStrip::overflows() const
{
    return row_->sizeHint().width() > width();
}

void TabStrip::placePlus()
{
    const int y = (height() - plus_->height()) / 2;
    const bool pinned = overflows();
    if (pinned != pinned_) {
        pinned_ = pinned;
        setViewportMargins(0, 0, pinned ? plus_->width() + 12 : 0, 0);
    }
    if (pinned)
        plus_->move(width() - plus_->width() - 8, y);
    else
        plus_->move(plusSlot_->mapTo(this, QPoint(0, 0)).x(), y);
    plus_->raise();
}

void TabStrip::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    placePlus();
}

void TabStrip::scrollContentsBy(int dx, int dy)
{
    QScrollArea::scrollContentsBy(dx, dy);
    placePlus();
}

bool TabStrip::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == plusSlot_ && event->type() == QEvent::Move)
        placePlus();
    return QScrollArea::eventFilter(watched, event);
}

void TabStrip::closeTab(WorkspaceTab* tab)
{
    TabClosePrompt::closeTab(window(), workspace_, tab);
}

#include "moc_TabStrip.cpp"
