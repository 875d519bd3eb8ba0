/*
 * Wires a list view to its own row model and drawing delegate, and turns keys, double clicks and
 * context menus on connection rows into requests that carry a connection id. The selection is
 * tracked by id rather than by row position, so it survives a rebuild of the rows. Headings carry
 * no id, so every request here passes them over.
 */
#include "shell/ConnectionList.h"

#include "shell/ConnectionListModel.h"
#include "shell/ConnectionRowDelegate.h"

#include <QContextMenuEvent>
#include <QKeyEvent>

ConnectionList::ConnectionList(QWidget* parent)
    : QListView(parent), model_(new ConnectionListModel(this)), delegate_(new ConnectionRowDelegate(this))
{
    setModel(model_);
    setItemDelegate(delegate_);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    setAccessibleName(tr("Forbindelser"));
}

void ConnectionList::setSections(const QList<ConnectionConfig>& connections, QList<ConnectionSectionRows> sections,
                                 const QDateTime& now)
{
    // The id is read before the model is reset, because the reset drops the view's selection.
    // Selecting it again afterwards keeps it only when the connection is still listed, since
    // select() skips an invalid index.
    const std::optional<QUuid> selected = selection();
    model_->setSections(connections, std::move(sections), now);
    if (selected)
        select(*selected);
}

int ConnectionList::count() const
{
    return model_->rowCount();
}

std::optional<QUuid> ConnectionList::idOf(const QModelIndex& index) const
{
    const ConnectionConfig* config = model_->connection(index);
    return config ? std::optional<QUuid>(config->id) : std::nullopt;
}

QModelIndex ConnectionList::indexFor(const QUuid& id) const
{
    return model_->indexOf(id);
}

std::optional<QUuid> ConnectionList::selection() const
{
    const QModelIndexList selected = selectionModel()->selectedIndexes();
    // Under single selection at most one index is selected, and headings are never selectable, so
    // the first index always maps to a connection.
    return selected.isEmpty() ? std::nullopt : idOf(selected.first());
}

void ConnectionList::select(const QUuid& id)
{
    // Under single selection, setCurrentIndex also selects the row. An id that is not listed
    // leaves the current selection as it was.
    if (const QModelIndex index = indexFor(id); index.isValid())
        setCurrentIndex(index);
}

void ConnectionList::deleteSelection()
{
    if (const std::optional<QUuid> id = selection())
        emit deleteRequested(*id);
}

QStyleOptionViewItem ConnectionList::drawOption(const QModelIndex& index) const
{
    // Builds the option the view would pass to the delegate when painting (the view's palette and
    // font, the row's rectangle and the selected state), so a row stamped here matches the painted
    // one.
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = visualRect(index);
    if (selectionModel()->isSelected(index))
        option.state |= QStyle::State_Selected;
    return option;
}

ConnectionRow* ConnectionList::drawnRow(const QModelIndex& index)
{
    return delegate_->row(drawOption(index), index);
}

QLabel* ConnectionList::drawnHeading(const QModelIndex& index)
{
    return delegate_->heading(drawOption(index), index);
}

void ConnectionList::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    // These keys act only when something is selected; otherwise the event is ignored so that the
    // parent widget can handle it.
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Delete || key == Qt::Key_Backspace) {
        const std::optional<QUuid> id = selection();
        if (!id) {
            event->ignore();
            return;
        }
        if (key == Qt::Key_Return || key == Qt::Key_Enter)
            emit openRequested(*id);
        else
            emit deleteRequested(*id);
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

void ConnectionList::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The base handler runs first so the row under the pointer is selected as usual. A double
    // click on a heading or on empty space yields no id and requests nothing.
    QListView::mouseDoubleClickEvent(event);
    if (const std::optional<QUuid> id = idOf(indexAt(event->position().toPoint())))
        emit openRequested(*id);
}

void ConnectionList::contextMenuEvent(QContextMenuEvent* event)
{
    // Right-clicking a heading or the space below the rows opens no menu.
    if (const std::optional<QUuid> id = idOf(indexAt(event->pos())))
        emit rowMenuRequested(*id, event->globalPos());
}

#include "moc_ConnectionList.cpp"
