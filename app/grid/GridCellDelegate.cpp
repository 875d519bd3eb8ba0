#include "grid/GridCellDelegate.h"

#include "base/VisibleName.h"
#include "grid/CellLineEdit.h"
#include "grid/GridTableModel.h"
#include "platform/StatusColors.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

GridCellDelegate::GridCellDelegate(double fontSize, std::function<bool(const QModelIndex&)> focused,
                                   QObject* parent)
    : QStyledItemDelegate(parent), focused_(std::move(focused))
{
    // The setting's points are the platform's logical pixels there; the column widths count on it.
    textFont_ = QApplication::font();
    textFont_.setPixelSize(int(std::lround(fontSize)));
    // Digits of equal width line numbers up; Qt 6.4 has no tabular-figures switch, so a fixed font.
    numberFont_ = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    numberFont_.setPixelSize(int(std::lround(fontSize)));
    nullFont_ = textFont_;
    nullFont_.setPixelSize(int(std::lround(fontSize - 1)));
    nullFont_.setItalic(true);
}

void GridCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // No initStyleOption: it would read half a dozen roles per cell; one read serves here.
    const GridCell cell = index.data(GridTableModel::CellRole).value<GridCell>();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &option, painter, widget);

    painter->save();
    const QPalette& palette = option.palette;
    switch (cell.state) {
    case CellState::edited: painter->fillRect(option.rect, statusFillColor(StatusColor::pending, palette)); break;
    case CellState::inserted: painter->fillRect(option.rect, statusFillColor(StatusColor::success, palette)); break;
    case CellState::deleted: painter->fillRect(option.rect, statusFillColor(StatusColor::warning, palette)); break;
    case CellState::normal: break;
    }

    const bool selected = option.state & QStyle::State_Selected;
    QFont font = cell.isNull ? nullFont_ : cell.numeric ? numberFont_
                                                        : textFont_;
    QColor colour = selected ? palette.color(QPalette::HighlightedText) : palette.color(QPalette::Text);
    if (cell.isNull && !selected)
        colour = palette.color(QPalette::PlaceholderText);
    // Codes of bytes that are not UTF-8 must not pass for a text that reads alike.
    if (cell.byteCodes && !selected)
        colour = statusTextColor(StatusColor::warning, palette);
    if (cell.state == CellState::deleted && !cell.isNull) {
        font.setStrikeOut(true);
        if (!selected)
            colour = palette.color(QPalette::PlaceholderText);
    }
    painter->setFont(font);
    painter->setPen(colour);
    const QRect textRect = option.rect.adjusted(6, 0, -6, 0);
    // One line whatever the value holds. A NUL and the controls that would reorder the text are
    // shown as marks.
    const QString text = cell.isNull ? cell.text : visibleValue(GridTableModel::shownLine(cell.text));
    const QString shown = QFontMetrics(font).elidedText(text, Qt::ElideRight, textRect.width());
    painter->drawText(textRect, Qt::AlignVCenter | (cell.numeric ? Qt::AlignRight : Qt::AlignLeft) | Qt::TextSingleLine,
                      shown);

    QColor separator = palette.color(QPalette::Mid);
    separator.setAlphaF(0.35f);
    painter->fillRect(QRect(option.rect.right(), option.rect.top(), 1, option.rect.height()), separator);

    if (focused_ && focused_(index)) {
        painter->setRenderHint(QPainter::Antialiasing);
        QColor frame = selected ? palette.color(QPalette::HighlightedText) : palette.color(QPalette::Highlight);
        frame.setAlphaF(0.9f);
        painter->setPen(QPen(frame, 1.5));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(option.rect).adjusted(1.5, 1.5, -1.5, -1.5), 3, 3);
    }
    painter->restore();
}

QWidget* GridCellDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const
{
    auto* editor = new CellLineEdit(parent);
    editor->setFrame(false);
    QFont font = index.data(GridTableModel::NumericRole).toBool() ? numberFont_ : textFont_;
    // Latin text laid out without shaping: a long value takes a fraction of the time per key.
    // Scripts that need shaping still get it.
    font.setStyleStrategy(QFont::PreferNoShaping);
    editor->setFont(font);
    editor->setAccessibleName(QStringLiteral("Redigér celle"));
    return editor;
}

void GridCellDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    auto* line = static_cast<CellLineEdit*>(editor);
    // The rows are read again while an edit is open only after it ends; an editor the user
    // has typed into keeps what was typed.
    if (line->edited())
        return;
    const QVariant value = index.data(Qt::EditRole);
    line->setValue(value.isValid() ? value.toString() : QString());
    line->setPlaceholderText(value.isValid() ? QString() : QStringLiteral("NULL"));
}

void GridCellDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const
{
    // An editor opened and left without typing stores nothing, whatever its text reads as.
    auto* line = static_cast<CellLineEdit*>(editor);
    if (line->edited())
        model->setData(index, line->value(), Qt::EditRole);
}

#include "moc_GridCellDelegate.cpp"
