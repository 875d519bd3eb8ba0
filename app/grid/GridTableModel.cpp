/*
 * Adapts a GridSource to QAbstractTableModel and keeps only the column list, a row count and the
 * in-place edit under way. Every cell's value, state and tooltip is asked of the source when the
 * view asks. setSource rebuilds everything. reload reconciles the row count at the end and marks
 * every cell changed. beginEdit, setData and endEdit bracket an in-place edit, which setData drops
 * if the source's grid version moved since beginEdit.
 */
#include "grid/GridTableModel.h"

#include "base/VisibleName.h"
#include "grid/CellLineEdit.h"
#include "platform/Icons.h"
#include "ui/Labels.h"

#include <QIcon>

#include <algorithm>

GridTableModel::GridTableModel(QObject* parent) : QAbstractTableModel(parent) {}

// Replaces each break character with one space, so "a\r\nb" becomes "a  b" with two spaces.
QString GridTableModel::shownLine(QString text)
{
    // Single-line drawing turns CR, LF and tab into spaces itself, but still breaks at U+2028
    // (whose second line the row would cut off) and draws U+2029 as nothing, joining the words
    // on either side.
    const auto isBreak = [](QChar c) {
        return c == u'\r' || c == u'\n' || c == u'\t' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
    };
    // Returning early leaves the string unshared; the non-const begin() below would detach it.
    if (std::none_of(text.cbegin(), text.cend(), isBreak))
        return text;
    std::replace_if(text.begin(), text.end(), isBreak, QChar(u' '));
    return text;
}

std::optional<GridColumn> GridTableModel::gridColumn(int modelColumn) const
{
    if (modelColumn < 0 || modelColumn >= signature_.size())
        return std::nullopt;
    return signature_[modelColumn];
}

bool GridTableModel::setSource(GridSource* source)
{
    // The same source with equal columns needs no reset, so the view keeps its state and false is
    // returned.
    const bool sameSource = source && source == source_.data();
    const QList<GridColumn> columns = source ? source->gridColumns() : QList<GridColumn>();
    if (sameSource && columns == signature_)
        return false;
    beginResetModel();
    // Drops the old source's destroyed hook, so that source going away no longer empties this
    // model.
    if (source_)
        disconnect(source_, &QObject::destroyed, this, nullptr);
    // A source that goes away leaves an empty grid at once.
    if (source)
        connect(source, &QObject::destroyed, this, [this] {
            // source_ is a QPointer and becomes null by itself; only the model's copy of the
            // columns and rows needs clearing.
            beginResetModel();
            signature_.clear();
            rows_ = 0;
            editing_.reset();
            endResetModel();
        });
    source_ = source;
    signature_ = columns;
    // The source's qint64 row count is narrowed to int for Qt's model API.
    rows_ = source ? int(source->rowCount()) : 0;
    // An edit begun on the previous source must not commit into the new one.
    editing_.reset();
    endResetModel();
    return true;
}

void GridTableModel::reload()
{
    const int rows = source_ ? int(source_->rowCount()) : 0;
    // The source went away while columns are still held, so a full reset is used rather than row
    // removals.
    if (!source_ && !signature_.isEmpty()) {
        beginResetModel();
        signature_.clear();
        rows_ = 0;
        endResetModel();
        return;
    }
    // Rows only grow or shrink at the end: going from 10 to 15 inserts rows 10 to 14, and going
    // from 15 to 10 removes them.
    if (rows > rows_) {
        beginInsertRows({}, rows_, rows - 1);
        rows_ = rows;
        endInsertRows();
    } else if (rows < rows_) {
        beginRemoveRows({}, rows, rows_ - 1);
        rows_ = rows;
        endRemoveRows();
    }
    // Every remaining cell is marked changed, because values anywhere may differ.
    if (rows_ > 0 && !signature_.isEmpty())
        emit dataChanged(index(0, 0), index(rows_ - 1, int(signature_.size()) - 1));
    emit headerDataChanged(Qt::Horizontal, 0, int(signature_.size()) - 1);
}

void GridTableModel::reloadRow(int row)
{
    // Rows outside the model are ignored.
    if (row >= 0 && row < rows_ && !signature_.isEmpty())
        emit dataChanged(index(row, 0), index(row, int(signature_.size()) - 1));
}

void GridTableModel::beginEdit(int row, int modelColumn)
{
    // Cleared first, so a failed begin leaves no earlier edit behind.
    editing_.reset();
    const std::optional<GridColumn> column = gridColumn(modelColumn);
    if (!source_ || !column)
        return;
    // original is absent for a NULL cell; setData and changesCell compare the edit's text with it.
    editing_ = Editing{row, column->index, source_->value(row, column->index), source_->gridVersion()};
}

bool GridTableModel::changesCell(const CellLineEdit& editor) const
{
    if (!editing_ || !editor.edited())
        return false;
    // A NULL cell counts as changed only when the editor is not empty; any other cell counts as
    // changed when the editor's value differs.
    return editing_->original ? editor.valueDiffers(*editing_->original) : !editor.valueIsEmpty();
}

void GridTableModel::endEdit()
{
    editing_.reset();
}

QModelIndex GridTableModel::index(int row, int column, const QModelIndex& parent) const
{
    if (parent.isValid() || row < 0 || column < 0 || row >= rows_ || column >= signature_.size())
        return {};
    // The 64-bit finaliser of MurmurHash3: neighbouring cells get unrelated ids.
    quint64 id = (quint64(quint32(row)) << 32) | quint32(column);
    // Before mixing, row 1 and column 2 pack to 0x0000000100000002, with the row in the high 32
    // bits and the column in the low 32.
    id ^= id >> 33;
    id *= 0xff51afd7ed558ccdULL;
    id ^= id >> 33;
    id *= 0xc4ceb9fe1a85ec53ULL;
    id ^= id >> 33;
    return createIndex(row, column, quintptr(id));
}

int GridTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : rows_;
}

int GridTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(signature_.size());
}

GridCell GridTableModel::cell(int row, const GridColumn& column) const
{
    GridCell cell;
    cell.numeric = column.numeric;
    // source_ must be non-null here; data() checks it before calling.
    cell.state = source_->cellState(row, column.index);
    cell.byteCodes = source_->holdsByteCodes(row, column.index);
    if (std::optional<QString> text = source_->displayText(row, column.index)) {
        // A text of 800 characters is cut to the first 500.
        if (text->size() > maxPaintedChars)
            text->truncate(maxPaintedChars);
        cell.text = std::move(*text);
    } else {
        cell.isNull = true;
        // NULL cells carry the word drawn for them; isNull tells painting apart from the literal
        // text "NULL".
        cell.text = source_->isDefaultCell(row, column.index) ? QStringLiteral("DEFAULT") : QStringLiteral("NULL");
    }
    return cell;
}

QVariant GridTableModel::data(const QModelIndex& index, int role) const
{
    const std::optional<GridColumn> column = gridColumn(index.column());
    // Also guards against a row the model has not counted yet, even if the source already has it.
    if (!source_ || !column || index.row() >= rows_)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return cell(index.row(), *column).text;
    case Qt::AccessibleTextRole: {
        // Read as the cell shows it: a pending value's CR would otherwise reach a screen reader
        // as a bare line break. The bus carries C strings: a NUL would end the text there, so
        // it is named instead.
        QString text = shownLine(cell(index.row(), *column).text);
        text.replace(QChar(0), QChar(0x2400));
        return text;
    }
    case CellRole:
        return QVariant::fromValue(cell(index.row(), *column));
    case Qt::ToolTipRole:
        // The row's fault takes precedence over the byte-code note and is shown only when the
        // source can edit.
        if (source_->canEdit())
            if (const std::optional<QString> fault = source_->rowFault(index.row()))
                return plainToolTip(visibleMessage(*fault));
        if (!source_->holdsByteCodes(index.row(), column->index))
            return {};
        // resultBytes is known here, because holdsByteCodes was true only for known, non-null
        // bytes.
        return plainToolTip(tr("Cellen") + QLatin1Char(' ') + byteCodesNote(source_->resultBytes(index.row(), column->index).bytes));
    case Qt::EditRole: {
        const std::optional<QString> value = source_->value(index.row(), column->index);
        // A NULL value becomes an invalid QVariant.
        return value ? QVariant(*value) : QVariant();
    }
    case NumericRole:
        return column->numeric;
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::AlignVCenter | (column->numeric ? Qt::AlignRight : Qt::AlignLeft));
    default:
        return {};
    }
}

QVariant GridTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return {};
    const std::optional<GridColumn> column = gridColumn(section);
    if (!column)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return visibleName(column->name);
    case Qt::ToolTipRole: {
        const QString name = visibleName(column->name);
        // Without a type, the tooltip is just the name.
        return plainToolTip(column->type.isEmpty() ? name : name + QStringLiteral(" — ") + visibleName(column->type));
    }
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::AlignVCenter | (column->numeric ? Qt::AlignRight : Qt::AlignLeft));
    case Qt::DecorationRole:
        return column->primaryKey ? QVariant(keyIcon()) : QVariant();
    case NumericRole:
        return column->numeric;
    default:
        return {};
    }
}

Qt::ItemFlags GridTableModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    const std::optional<GridColumn> column = gridColumn(index.column());
    // A cell is editable only when the source edits, the cell holds no byte codes and its row has
    // no fault; with no column the byte check is skipped.
    if (source_ && source_->canEdit() && !(column && source_->holdsByteCodes(index.row(), column->index))
        && !source_->rowFault(index.row()))
        flags |= Qt::ItemIsEditable;
    return flags;
}

bool GridTableModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::EditRole || !editing_ || !source_)
        return false;
    // The edit is cleared before any check, so a refused commit still ends it, and a second
    // setData without beginEdit returns false.
    const Editing editing = *editing_;
    editing_.reset();
    const std::optional<GridColumn> column = gridColumn(index.column());
    // An edit begun at version 7 is dropped if a sort raised the version to 8, or if the index
    // moved to another cell.
    if (!column || column->index != editing.column || index.row() != editing.row
        || source_->gridVersion() != editing.version)
        return false;
    const QString text = value.toString();
    if (!editing.original) {
        // A NULL cell left empty stays NULL.
        if (text.isEmpty())
            return false;
    } else if (text == *editing.original) {
        return false;
    }
    // setValue raises the grid version, so the view rereads the cell through the source's signal.
    source_->setValue(text, editing.row, editing.column);
    return true;
}

#include "moc_GridTableModel.cpp"
