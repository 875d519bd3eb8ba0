#include "shell/ConnectionRowDelegate.h"

#include "connections/ConnectionEnums.h"
#include "base/VisibleName.h"
#include "shell/ConnectionListModel.h"
#include "shell/ConnectionRow.h"
#include "ui/ElidedLabel.h"
#include "ui/Labels.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPixmap>
#include <QToolTip>

namespace {

const ConnectionListModel* listModel(const QModelIndex& index)
{
    return qobject_cast<const ConnectionListModel*>(index.model());
}

}  // namespace

ConnectionRowDelegate::ConnectionRowDelegate(QAbstractItemView* view)
    : QStyledItemDelegate(view), view_(view)
{
    // In the viewport, so they take its palette, font and window (its active state) as a
    // row's widget did; never shown there.
    row_ = new ConnectionRow({}, {}, view->viewport());
    row_->hide();
    heading_ = plainLabel(QString(), view->viewport());
    heading_->setContentsMargins(8, 10, 8, 2);
    QFont font = heading_->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 0.9);
    heading_->setFont(font);
    heading_->setForegroundRole(QPalette::PlaceholderText);
    heading_->hide();
}

void ConnectionRowDelegate::place(QWidget* stamp, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // Where and as the view places a widget it is given for a row, laid out there.
    QStyleOptionViewItem place = option;
    place.rect = view_->visualRect(index);
    QStyledItemDelegate::updateEditorGeometry(stamp, place, index);
    if (QLayout* layout = stamp->layout()) {
        layout->invalidate();
        layout->activate();
    }
}

ConnectionRow* ConnectionRowDelegate::row(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const ConnectionListModel* model = listModel(index);
    const ConnectionConfig* config = model ? model->connection(index) : nullptr;
    if (!config)
        return nullptr;
    row_->setConnection(*config, model->now());
    row_->setSelected(option.state & QStyle::State_Selected);
    place(row_, option, index);
    return row_;
}

QLabel* ConnectionRowDelegate::heading(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const ConnectionListModel* model = listModel(index);
    const std::optional<QString> title = model ? model->heading(index) : std::nullopt;
    if (!title)
        return nullptr;
    heading_->setText(visibleName(*title));
    place(heading_, option, index);
    return heading_;
}

void ConnectionRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The row's own background first (the selection, the focus frame), as for any item.
    QStyledItemDelegate::paint(painter, option, index);
    QWidget* drawn = row(option, index);
    if (!drawn)
        drawn = heading(option, index);
    if (!drawn)
        return;
    // Drawn into a picture first: a widget drawn straight into another's painter lands where
    // it would sit in its own window, not in the list.
    const qreal ratio = painter->device()->devicePixelRatioF();
    QPixmap picture(drawn->size() * ratio);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    drawn->render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
    painter->drawPixmap(drawn->pos(), picture);
}

void ConnectionRowDelegate::forgetSizesOnFontChange(const QFont& font) const
{
    if (font == measuredFont_)
        return;
    measuredFont_ = font;
    nameHeights_.clear();
    rowHeights_.clear();
    headingSizes_.clear();
}

int ConnectionRowDelegate::nameHeight(const QString& name) const
{
    // A name in a script of a taller font is a taller line.
    if (const auto known = nameHeights_.constFind(name); known != nameHeights_.cend())
        return *known;
    row_->nameLabel()->setText(name);
    const int height = row_->nameLabel()->sizeHint().height();
    nameHeights_.insert(name, height);
    return height;
}

QSize ConnectionRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    forgetSizesOnFontChange(view_->font());
    const ConnectionListModel* model = listModel(index);
    if (!model)
        return {};
    if (const std::optional<QString> title = model->heading(index)) {
        if (const auto known = headingSizes_.constFind(*title); known != headingSizes_.cend())
            return *known;
        heading_->setText(visibleName(*title));
        return *headingSizes_.insert(*title, heading_->sizeHint());
    }
    const ConnectionConfig* config = model->connection(index);
    if (!config)
        return {};
    // Besides the name's line, the row's height depends only on which of its parts it shows.
    const bool used = ConnectionListModel::lastUsed(*config).isValid();
    const int key = nameHeight(visibleName(config->displayName())) * 8
        + (config->environment != ConnectionEnvironment::none ? 4 : 0) + (config->importedFrom ? 2 : 0)
        + (used ? 1 : 0);
    if (const auto known = rowHeights_.constFind(key); known != rowHeights_.cend())
        return {0, *known};
    row_->setConnection(*config, model->now());
    // Every part's size measured afresh: a nested line keeps its own until the row is laid out.
    row_->layout()->invalidate();
    row_->layout()->activate();
    const int height = row_->sizeHint().height();
    rowHeights_.insert(key, height);
    return {0, height};
}

bool ConnectionRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                      const QModelIndex& index)
{
    if (event->type() != QEvent::ToolTip)
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    ConnectionRow* shown = row(option, index);
    QWidget* part = shown ? shown->childAt(event->pos() - shown->pos()) : nullptr;
    const QString tip = part ? part->toolTip() : QString();
    if (tip.isEmpty()) {
        QToolTip::hideText();
        return false;
    }
    QToolTip::showText(event->globalPos(), tip, view->viewport(), view->visualRect(index));
    return true;
}

#include "moc_ConnectionRowDelegate.cpp"
