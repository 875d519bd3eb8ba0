#include "workspace/TabStrip.h"

#include "shell/ShellIcons.h"
#include "workspace/PendingEditsPrompt.h"
#include "workspace/TabButton.h"
#include "workspace/Workspace.h"

#include <QHBoxLayout>
#include <QScrollBar>
#include <QToolButton>

TabStrip::TabStrip(Workspace* workspace, QWidget* parent)
    : QScrollArea(parent)
    , workspace_(workspace)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    setBackgroundRole(QPalette::Window);
    row_ = new QWidget(this);
    layout_ = new QHBoxLayout(row_);
    layout_->setContentsMargins(8, 5, 8, 5);
    layout_->setSpacing(4);
    plus_ = new QToolButton(row_);
    plus_->setAutoRaise(true);
    plus_->setFixedSize(24, 24);
    plus_->setIcon(addIcon());
    plus_->setToolTip(tr("Ny forespørgsel (Ctrl+T)"));
    plus_->setAccessibleName(tr("Ny forespørgsel"));
    layout_->addWidget(plus_);
    layout_->addStretch(1);
    setWidget(row_);
    connect(plus_, &QToolButton::clicked, this, [this] {
        if (workspace_)
            workspace_->newQuery();
    });
    connect(workspace, &Workspace::tabsChanged, this, &TabStrip::rebuild);
    connect(workspace, &Workspace::selectedTabIDChanged, this, &TabStrip::selectionChanged);
    rebuild();
    setFixedHeight(row_->sizeHint().height());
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
    QHash<QUuid, TabButton*> kept;
    for (WorkspaceTab* tab : workspace_->tabs()) {
        TabButton* b = buttons_.take(tab->id());
        if (!b) {
            b = new TabButton(tab, workspace_, row_);
            connect(b, &TabButton::closeRequested, this, &TabStrip::closeTab);
        }
        layout_->removeWidget(b);
        kept.insert(tab->id(), b);
    }
    for (TabButton* gone : std::as_const(buttons_))
        delete gone;
    buttons_ = kept;
    int at = 0;
    for (WorkspaceTab* tab : workspace_->tabs()) {
        TabButton* b = buttons_.value(tab->id());
        layout_->insertWidget(at++, b);
        b->setSelected(workspace_->selectedTabID() == tab->id());
        b->show();
    }
}

void TabStrip::selectionChanged()
{
    if (!workspace_)
        return;
    for (auto it = buttons_.cbegin(); it != buttons_.cend(); ++it)
        it.value()->setSelected(workspace_->selectedTabID() == it.key());
    if (const std::optional<QUuid>& id = workspace_->selectedTabID()) {
        if (TabButton* b = buttons_.value(*id)) {
            row_->layout()->activate();
            ensureWidgetVisible(b, 0, 0);
        }
    }
}

void TabStrip::closeTab(WorkspaceTab* tab)
{
    if (!workspace_ || !tab)
        return;
    QPointer<Workspace> workspace = workspace_;
    QPointer<WorkspaceTab> target = tab;
    PendingEditsPrompt::ask(window(), workspace_->pendingEditsIn(Workspace::EditDroppingStep::closeTab, tab),
                            [workspace, target] {
                                if (workspace && target)
                                    workspace->closeTab(target);
                            });
}
