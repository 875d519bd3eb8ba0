/*
 * Builds and draws one tab of the strip from a WorkspaceTab it watches through a guarded pointer.
 * The constructor lays out symbol, title, edits dot and close button, then wires the tab's preview
 * signal and, for a table tab, its browser's edits signal to redraw. Redraw rebuilds every visible
 * piece from the tab plus two flags, selected_ and hovering_, which also pick the fill painted
 * behind the row. Mouse input selects through the TabList, and both the close button and the
 * context menu only emit closeRequested, so closing stays with whoever listens.
 */
#include "workspace/TabButton.h"

#include "browser/TableBrowser.h"
#include "editor/QueryDocument.h"
#include "platform/Icons.h"
#include "ui/Labels.h"
#include "platform/StatusColors.h"
#include "workspace/ColorDot.h"
#include "workspace/ObjectSymbols.h"
#include "workspace/TabList.h"
#include "workspace/WorkspaceTab.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QToolButton>

TabButton::TabButton(WorkspaceTab* tab, TabList* tabs, QWidget* parent)
    : QWidget(parent), tab_(tab), tabs_(tabs)
{
    setAttribute(Qt::WA_Hover);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 5, 6, 5);
    row->setSpacing(6);
    symbol_ = plainLabel(QString(), this);
    row->addWidget(symbol_);
    title_ = plainLabel(QString(), this);
    row->addWidget(title_);
    // The colour is fixed here; redraw only toggles the dot's visibility from hasUnsavedEdits.
    dot_ = new ColorDot(6, statusMarkColor(StatusColor::pending, palette()), this);
    row->addWidget(dot_);
    close_ = new QToolButton(this);
    close_->setAutoRaise(true);
    close_->setFixedSize(14, 14);
    close_->setIconSize(QSize(9, 9));
    close_->setIcon(desktopIcon(QStringLiteral("window-close"), QStyle::SP_TitleBarCloseButton));
    setPlainToolTip(close_, tr("Luk"));
    close_->setAccessibleName(tr("Luk"));
    // Hidden and shown without the tab changing width.
    QSizePolicy keep = close_->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    close_->setSizePolicy(keep);
    row->addWidget(close_);
    // The button never closes the tab itself: it hands the tab to closeRequested's receiver.
    connect(close_, &QToolButton::clicked, this, [this] { emit closeRequested(tab_); });

    connect(tab, &WorkspaceTab::previewChanged, this, &TabButton::redraw);
    // Only a table tab has a browser whose edits can change the dot, so a query tab gets no second
    // connection.
    if (tab->table())
        connect(tab->table(), &TableBrowser::editsChanged, this, &TabButton::redraw);
    // The labels start empty, so this first pass fills icon, title, dot and close visibility.
    redraw();
}

QString TabButton::symbolName() const
{
    // tab_ turns null once the tab is deleted, which yields an empty name instead of a
    // dereference.
    return tab_ ? tabSymbolName(*tab_) : QString();
}

void TabButton::setSelected(bool selected)
{
    // An unchanged flag returns early, so repeated calls from the strip do not re-elide the title
    // each time.
    if (selected_ == selected)
        return;
    selected_ = selected;
    redraw();
}

void TabButton::setHovering(bool hovering)
{
    if (hovering_ == hovering)
        return;
    hovering_ = hovering;
    redraw();
}

void TabButton::redraw()
{
    // After the tab is gone the button keeps its last look until the strip removes it.
    if (!tab_)
        return;
    symbol_->setPixmap(tabIcon(*tab_).pixmap(14, 14, selected_ ? QIcon::Active : QIcon::Normal));
    QFont font = title_->font();
    font.setItalic(tab_->isPreview());
    title_->setFont(font);
    // A long title is shortened to a bounded width, so the tab never hides the ones after it;
    // then the whole title is the tab's tooltip.
    const QString title = tabTitle(*tab_);
    const QFontMetrics metrics(font);
    // For example, with an average character width of 7 px the bound is 40 × 7 = 280 px; a wider
    // title is cut at the right with an ellipsis.
    const QString shown = metrics.elidedText(title, Qt::ElideRight, metrics.averageCharWidth() * maxTitleCharacters);
    title_->setText(shown);
    // The tooltip is cleared when the title fits, so only a shortened title shows one.
    setPlainToolTip(this, shown == title ? QString() : title);
    setAccessibleName(title);
    dot_->setVisible(tab_->hasUnsavedEdits());
    close_->setVisible(selected_ || hovering_);
    update();
}

void TabButton::paintEvent(QPaintEvent*)
{
    QColor fill;
    // Selected wins over hovered; with neither flag set nothing is painted and the strip's
    // background shows through.
    if (selected_) {
        fill = palette().color(QPalette::Highlight);
        fill.setAlphaF(0.14);
    } else if (hovering_) {
        fill = palette().color(QPalette::WindowText);
        fill.setAlphaF(0.06);
    } else {
        return;
    }
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 7, 7);
    p.fillPath(path, fill);
}

void TabButton::mousePressEvent(QMouseEvent* event)
{
    // Selection goes to the list, not to this button; the strip answers the list's signal by
    // calling setSelected on every button.
    if (event->button() == Qt::LeftButton && tab_ && tabs_)
        tabs_->setSelectedTabID(tab_->id());
    QWidget::mousePressEvent(event);
}

void TabButton::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Ending the preview emits previewChanged, whose redraw drops the italic title.
    if (event->button() == Qt::LeftButton && tab_)
        tab_->setPreview(false);
    QWidget::mouseDoubleClickEvent(event);
}

void TabButton::enterEvent(QEnterEvent* event)
{
    setHovering(true);
    QWidget::enterEvent(event);
}

void TabButton::leaveEvent(QEvent* event)
{
    setHovering(false);
    QWidget::leaveEvent(event);
}

void TabButton::contextMenuEvent(QContextMenuEvent* event)
{
    // Closing the tab deletes this button: the menu must not be its child or run a loop of
    // its own inside this handler, and the close runs once the menu's click is over.
    auto* menu = new QMenu(window());
    // The menu's parent is the window, so it is freed on close here rather than with the button.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<TabButton> self(this);
    menu->addAction(tr("Luk"), menu, [self] {
        if (self)
            QTimer::singleShot(0, self.data(), [self] { emit self->closeRequested(self->tab_); });
    });
    menu->popup(event->globalPos());
}

#include "moc_TabButton.cpp"
