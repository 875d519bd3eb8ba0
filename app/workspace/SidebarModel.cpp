/*
 * Builds a two-level item model from the catalog's visible objects. rebuild sorts the objects by
 * kind into at most three sections and leaves out empty ones. It also keeps the objects error,
 * which becomes an extra first top-level row. Each index records its level in its internal id:
 * top-level rows carry 0, and object rows carry their section's position in sections_ plus one, so
 * object, parent and data find the section without pointers. Top-level row numbers are shifted by
 * errorRows(), but the section numbers inside ids are not. compactNumber shortens estimated row
 * counts for column 1.
 */
#include "workspace/SidebarModel.h"

#include "base/VisibleName.h"
#include "ui/Labels.h"
#include "ui/MessageExcerpt.h"
#include "platform/StatusColors.h"
#include "workspace/ObjectSymbols.h"
#include "workspace/Catalog.h"

#include <QFontMetrics>
#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QPalette>

#include <algorithm>
namespace {

// Top-level rows carry this id; an object row carries its section's number + 1.
constexpr quintptr topLevel = 0;

// Section numbers match the titles in rebuild: 0 for tables, 1 for views, 2 for functions. A value
// outside the listed kinds falls through to the tables.
int sectionOf(ObjectKind kind)
{
    switch (kind) {
    case ObjectKind::table:
    case ObjectKind::foreignTable:
        return 0;
    case ObjectKind::view:
    case ObjectKind::materializedView:
        return 1;
    case ObjectKind::function:
        return 2;
    }
    return 0;
}

// Rows are one height (the list measures its first row only): room for the text and for a
// symbol of 16 pixels, whichever is taller, in whatever font.
QSize rowSize()
{
    // The width is one 'x' advance, so the text column never asks for much width. For the height,
    // a font 13 pixels high gives max(13, 16) + 6 = 22, and a font 20 pixels high gives 26.
    const QFontMetrics metrics(QGuiApplication::font());
    return {metrics.horizontalAdvance(QLatin1Char('x')), std::max(metrics.height(), 16) + 6};
}

QString rowTitle(const DBObject& object)
{
    // A function's row shows its arguments in parentheses, and shows "()" when it has none.
    if (object.kind == ObjectKind::function)
        return visibleName(object.name) + QLatin1Char('(') + visibleName(object.arguments.value_or(QString())) + QLatin1Char(')');
    return visibleName(object.name);
}

QColor tertiary()
{
    // Window text at 45% opacity, for counts and estimates in column 1.
    QColor c = QGuiApplication::palette().color(QPalette::WindowText);
    c.setAlphaF(0.45);
    return c;
}

}  // namespace

SidebarModel::SidebarModel(Catalog* catalog, QObject* parent)
    : QAbstractItemModel(parent), catalog_(catalog)
{
    // Filled at once, so a view attached right after construction sees rows.
    rebuild();
}

void SidebarModel::rebuild()
{
    // Everything is cleared first, so once the catalog is gone (the QPointer is null) the model is
    // left empty rather than stale.
    beginResetModel();
    sections_.clear();
    error_.reset();
    if (catalog_) {
        error_ = catalog_->objectsError();
        const QString titles[] = {tr("Tabeller"), tr("Visninger"), tr("Funktioner")};
        // One bucket per sectionOf number; objects keep the catalog's order within each bucket.
        QList<DBObject> grouped[3];
        for (const DBObject& object : catalog_->visibleObjects())
            grouped[sectionOf(object.kind)].append(object);
        for (int i = 0; i < 3; ++i) {
            // Empty buckets are skipped, so a section's position in sections_ can differ from its
            // kind number; the title comes from i, which keeps it right.
            if (!grouped[i].isEmpty())
                sections_.append({titles[i], std::move(grouped[i])});
        }
    }
    endResetModel();
}

const DBObject* SidebarModel::object(const QModelIndex& index) const
{
    if (!index.isValid() || index.internalId() == topLevel)
        return nullptr;
    // The id minus one is the position in sections_. The index must come from this model since its
    // last rebuild.
    const Section& section = sections_[int(index.internalId() - 1)];
    return &section.objects[index.row()];
}

QModelIndex SidebarModel::indexOf(const QString& objectId) const
{
    for (int s = 0; s < sections_.size(); ++s) {
        const QList<DBObject>& objects = sections_[s].objects;
        for (int r = 0; r < objects.size(); ++r) {
            // A linear search over all sections, giving the index of the first object with this
            // id, or an invalid index.
            if (objects[r].id() == objectId)
                return createIndex(r, 0, quintptr(s + 1));
        }
    }
    return {};
}

QStringList SidebarModel::sectionTitles() const
{
    QStringList titles;
    for (const Section& s : sections_)
        titles.append(s.title);
    return titles;
}

QModelIndex SidebarModel::index(int row, int column, const QModelIndex& parent) const
{
    // Only columns 0 and 1 exist.
    if (row < 0 || column < 0 || column > 1)
        return {};
    if (!parent.isValid())
        return row < errorRows() + sections_.size() ? createIndex(row, column, topLevel) : QModelIndex();
    // Converts the parent's row back to a section by taking off the error row; the error row
    // itself gives a negative section and has no children.
    const int section = parent.row() - errorRows();
    if (parent.internalId() != topLevel || section < 0 || row >= sections_[section].objects.size())
        return {};
    return createIndex(row, column, quintptr(section + 1));
}

QModelIndex SidebarModel::parent(const QModelIndex& child) const
{
    if (!child.isValid() || child.internalId() == topLevel)
        return {};
    // Adds the error row back: with an error shown, section 0's header is top-level row 1.
    return createIndex(int(child.internalId() - 1) + errorRows(), 0, topLevel);
}

int SidebarModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return errorRows() + int(sections_.size());
    if (parent.internalId() != topLevel || parent.column() != 0)
        return 0;
    const int section = parent.row() - errorRows();
    // The error row reports no children.
    return section < 0 ? 0 : int(sections_[section].objects.size());
}

int SidebarModel::columnCount(const QModelIndex&) const
{
    return 2;
}

QVariant SidebarModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    if (index.internalId() == topLevel) {
        // The error row uses column 0 only.
        if (index.row() < errorRows()) {
            if (index.column() != 0)
                return {};
            // A server's message may be megabytes long: the one row shows its beginning (a
            // row of it all would be measured and drawn whole), the tooltip an excerpt.
            if (role == Qt::DisplayRole)
                return visibleName(error_->left(500));
            if (role == Qt::ToolTipRole)
                return plainToolTip(messageExcerpt(*error_, 1000, 20).text());
            if (role == Qt::ForegroundRole)
                return statusTextColor(StatusColor::warning, QGuiApplication::palette());
            return {};
        }
        // Column 0 shows the section title in bold; column 1 shows its object count in tertiary
        // ink, aligned right.
        const Section& section = sections_[index.row() - errorRows()];
        if (role == Qt::DisplayRole)
            return index.column() == 0 ? section.title : QString::number(section.objects.size());
        if (role == SectionRole)
            return section.title;
        if (role == Qt::SizeHintRole && index.column() == 0)
            return rowSize();
        if (role == Qt::FontRole && index.column() == 0) {
            QFont bold;
            bold.setBold(true);
            return bold;
        }
        if (role == Qt::ForegroundRole && index.column() == 1)
            return tertiary();
        if (role == Qt::TextAlignmentRole && index.column() == 1)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    }
    // Not null here: the index is valid and not top-level.
    const DBObject& o = *object(index);
    if (index.column() == 1) {
        // The estimate appears only when it is known and above zero; otherwise the cell is blank
        // but still keeps its colour and alignment.
        if (role == Qt::DisplayRole && o.estimatedRows && *o.estimatedRows > 0)
            return compactNumber(*o.estimatedRows);
        if (role == Qt::ForegroundRole)
            return tertiary();
        if (role == Qt::TextAlignmentRole)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    }
    switch (role) {
    case Qt::DisplayRole:
        return rowTitle(o);
    case Qt::ToolTipRole:
        return plainToolTip(visibleName(o.name));
    case Qt::SizeHintRole:
        return rowSize();
    case Qt::DecorationRole:
        return objectIcon(o.kind);
    case ObjectIdRole:
        return o.id();
    case SymbolRole:
        return objectSymbolName(o.kind);
    default:
        return {};
    }
}

Qt::ItemFlags SidebarModel::flags(const QModelIndex& index) const
{
    // Only object rows can be selected; section headers and the error row stay enabled but cannot
    // be selected.
    if (object(index))
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    return Qt::ItemIsEnabled;
}

// Example: 1,150 picks "K"; being under 10,000 it counts in tenths (step 100), giving 11 plus one
// for the remainder 50 (50·2 ≥ 100), so 12, shown as "1.2K". Example: 999,950 stays whole with
// step 1,000 and rounds to 1,000, so it moves to millions; there step 100,000 gives 9 plus one, so
// 10, shown as "1M".
QString SidebarModel::compactNumber(qint64 value, const QLocale& locale)
{
    struct Unit {
        qint64 size;
        const char* english;
        const char* danish;
    };
    static constexpr Unit units[] = {{1'000, "K", " t."},
                                     {1'000'000, "M", " mio."},
                                     {1'000'000'000, "B", " mia."},
                                     {1'000'000'000'000, "T", " bio."}};
    constexpr qsizetype unitCount = sizeof units / sizeof units[0];
    // Below a thousand, the number is printed as a plain localised integer.
    if (value < units[0].size)
        return locale.toString(value);
    qsizetype u = 0;
    // Takes the largest unit not above the value: 2,500,000 picks millions. Anything from a
    // thousand "T" up stays in "T".
    while (u + 1 < unitCount && value >= units[u + 1].size)
        ++u;
    for (;;) {
        // One decimal below ten ("1.2K"), none above ("12K"), as compact formats do. Rounded on
        // the integer itself, halves up: a double would round 1,150 down and 999,950 into the
        // wrong unit.
        const qint64 size = units[u].size;
        // Anything under ten of the unit is counted in tenths.
        const bool tenths = value < 10 * size;
        const qint64 step = tenths ? size / 10 : size;
        // Halves round up: a remainder at least half the step adds one.
        const qint64 rounded = value / step + (value % step * 2 >= step ? 1 : 0);
        // Rounding may carry to a thousand of the unit: that is one of the next ("1 mio.",
        // not "1.000 t.").
        if (!tenths && rounded >= 1000 && u + 1 < unitCount) {
            ++u;
            continue;
        }
        // Whole tenths lose their ".0": 2,000 gives 20 tenths, shown as "2K".
        const QString number = tenths && rounded % 10 != 0 ? locale.toString(double(rounded) / 10, 'f', 1)
                                                           : locale.toString(tenths ? rounded / 10 : rounded);
        // The Danish suffixes begin with a space; every other language gets the English letter.
        const bool danish = locale.language() == QLocale::Danish;
        return number + QLatin1String(danish ? units[u].danish : units[u].english);
    }
}

#include "moc_SidebarModel.cpp"
