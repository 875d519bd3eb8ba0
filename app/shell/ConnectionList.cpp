#include "shell/ConnectionList.h"

#include "engine/VisibleName.h"
#include "shell/ConnectionRow.h"
#include "ui/Labels.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLabel>

namespace {

constexpr int idRole = Qt::UserRole + 1;

}  // namespace

ConnectionList::ConnectionList(QWidget* parent)
    : QListWidget(parent)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    setAccessibleName(tr("Forbindelser"));
    connect(this, &QListWidget::itemSelectionChanged, this, &ConnectionList::showSelectionInRows);
}

void ConnectionList::setSections(const QList<ConnectionSection>& sections, const QDateTime& now)
{
    const std::optional<QUuid> selected = selection();
    clear();
    for (const ConnectionSection& section : sections) {
        if (section.title) {
            auto* heading = new QListWidgetItem(this);
            heading->setFlags(Qt::ItemIsEnabled);
            QLabel* label = plainLabel(visibleName(*section.title), nullptr);
            label->setContentsMargins(8, 10, 8, 2);
            QFont font = label->font();
            font.setBold(true);
            font.setPointSizeF(font.pointSizeF() * 0.9);
            label->setFont(font);
            label->setForegroundRole(QPalette::PlaceholderText);
            heading->setData(Qt::AccessibleTextRole, visibleName(*section.title));
            heading->setSizeHint(label->sizeHint());
            setItemWidget(heading, label);
        }
        for (const ConnectionConfig& config : section.items) {
            auto* item = new QListWidgetItem(this);
            item->setData(idRole, config.id);
            item->setData(Qt::AccessibleTextRole, visibleName(config.displayName()));
            auto* row = new ConnectionRow(config, now);
            item->setSizeHint(QSize(0, row->sizeHint().height()));
            setItemWidget(item, row);
        }
    }
    if (selected)
        select(*selected);
}

void ConnectionList::showSelectionInRows()
{
    for (int i = 0; i < count(); ++i) {
        if (auto* row = qobject_cast<ConnectionRow*>(itemWidget(item(i))))
            row->setSelected(item(i)->isSelected());
    }
}

std::optional<QUuid> ConnectionList::idOf(const QListWidgetItem* item)
{
    if (!item)
        return std::nullopt;
    const QVariant id = item->data(idRole);
    if (!id.isValid())
        return std::nullopt;
    return id.toUuid();
}

QListWidgetItem* ConnectionList::itemFor(const QUuid& id) const
{
    for (int i = 0; i < count(); ++i) {
        if (idOf(item(i)) == id)
            return item(i);
    }
    return nullptr;
}

std::optional<QUuid> ConnectionList::selection() const
{
    const QList<QListWidgetItem*> selected = selectedItems();
    return selected.isEmpty() ? std::nullopt : idOf(selected.first());
}

void ConnectionList::select(const QUuid& id)
{
    if (QListWidgetItem* item = itemFor(id))
        setCurrentItem(item, QItemSelectionModel::ClearAndSelect);
}

void ConnectionList::deleteSelection()
{
    if (const std::optional<QUuid> id = selection())
        emit deleteRequested(*id);
}

void ConnectionList::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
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
    QListWidget::keyPressEvent(event);
}

void ConnectionList::mouseDoubleClickEvent(QMouseEvent* event)
{
    QListWidget::mouseDoubleClickEvent(event);
    if (const std::optional<QUuid> id = idOf(itemAt(event->position().toPoint())))
        emit openRequested(*id);
}

void ConnectionList::contextMenuEvent(QContextMenuEvent* event)
{
    if (const std::optional<QUuid> id = idOf(itemAt(event->pos())))
        emit rowMenuRequested(*id, event->globalPos());
}

#include "moc_ConnectionList.cpp"
