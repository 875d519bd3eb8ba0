/*
 * Lets the user find a catalog object by name and open it. Every redraw runs the search text
 * through quickOpenMatches and rebuilds the list from scratch, painting the row at selected_ with
 * a translucent highlight, since the list itself takes neither selection nor focus. Typing resets
 * selected_ to 0; the field's event filter turns Up, Down and Return into moves or an open, and a
 * click does the same by row. openSelection ranks again, so it opens what the current text puts at
 * the selected row.
 */
#include "workspace/QuickOpenView.h"

#include "base/VisibleName.h"
#include "platform/Icons.h"
#include "ui/Labels.h"
#include "ui/LineEdit.h"
#include "workspace/ObjectSymbols.h"
#include "workspace/QuickOpenMatches.h"
#include "workspace/Workspace.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace {

// A row: the symbol and the name as the list draws them, and at the trailing side the
// current schema in a smaller, muted text. A long name is shortened before the schema.
class QuickOpenRowDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Lets the style draw the background and icon with the text cleared, then draws the schema
    // right-aligned and the name, elided, in whatever room is left.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const QString name = opt.text;
        const QString schema = index.data(QuickOpenView::schemaRole).toString();
        opt.text.clear();
        const QWidget* widget = opt.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

        // Insets the style's text rectangle by 2 px at the leading side and 8 px at the trailing
        // side.
        QRect text = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget).adjusted(2, 0, -8, 0);
        painter->save();
        const QFont small = schemaFont(opt.font);
        const int schemaWidth = schema.isEmpty() ? 0 : QFontMetrics(small).horizontalAdvance(schema);
        if (!schema.isEmpty()) {
            painter->setFont(small);
            painter->setPen(opt.palette.color(QPalette::PlaceholderText));
            painter->drawText(text, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, schema);
            // The name's room ends 12 px before the schema: a 300 px text area with a 60 px schema
            // leaves 228 px for the name.
            text.setRight(text.right() - schemaWidth - 12);
        }
        painter->setFont(opt.font);
        painter->setPen(opt.palette.color(QPalette::Text));
        painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          QFontMetrics(opt.font).elidedText(name, Qt::ElideRight, text.width()));
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QSize size = QStyledItemDelegate::sizeHint(option, index);
        // Each row is 6 px taller than the default item.
        return {size.width(), size.height() + 6};
    }

    static QFont schemaFont(QFont font)
    {
        // 85 % of the row's font, so 12 pt gives 10.2 pt.
        font.setPointSizeF(font.pointSizeF() * 0.85);
        return font;
    }
};

}  // namespace

QuickOpenView::QuickOpenView(Workspace* workspace, QWidget* parent)
    : QDialog(parent), workspace_(workspace)
{
    setWindowTitle(tr("Hurtig åbning"));
    setFixedSize(520, 380);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(14, 14, 14, 14);
    auto* glass = plainLabel(QString(), this);
    glass->setPixmap(desktopIcon(QStringLiteral("edit-find"), QStyle::SP_FileDialogContentsView).pixmap(18, 18));
    searchRow->addWidget(glass);
    search_ = new LineEdit(this);
    search_->setFrame(false);
    search_->setPlaceholderText(tr("Gå til tabel, visning eller funktion"));
    search_->setAccessibleName(tr("Gå til tabel, visning eller funktion"));
    QFont big = search_->font();
    big.setPointSizeF(big.pointSizeF() * 1.25);
    search_->setFont(big);
    searchRow->addWidget(search_, 1);
    layout->addLayout(searchRow);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    layout->addWidget(line);

    list_ = new QListWidget(this);
    list_->setAccessibleName(tr("Fundne objekter"));
    list_->setFrameShape(QFrame::NoFrame);
    list_->setUniformItemSizes(true);
    // The list never takes focus, so every key reaches the search field and its filter.
    list_->setFocusPolicy(Qt::NoFocus);
    // The highlight is painted by redraw from selected_, not by the list's selection.
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setItemDelegate(new QuickOpenRowDelegate(list_));
    layout->addWidget(list_, 1);

    // The filter sees the field's key presses before the field handles them.
    search_->installEventFilter(this);
    // A new text can change every row, so the highlight goes back to the top match.
    connect(search_, &QLineEdit::textChanged, this, [this] {
        selected_ = 0;
        redraw();
    });
    connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        setSelected(list_->row(item));
        openSelection();
    });
    // Without a workspace there is no catalog to follow and matches() is always empty.
    if (workspace_)
        connect(workspace_->catalog(), &Catalog::objectsChanged, this, &QuickOpenView::redraw);
    redraw();
    search_->setFocus();
}

QList<DBObject> QuickOpenView::matches() const
{
    return workspace_ ? quickOpenMatches(workspace_->catalog()->objects(), search_->text()) : QList<DBObject>();
}

void QuickOpenView::openSelection()
{
    const QList<DBObject> found = matches();
    // An out-of-range index is expected: Down with no matches sets selected_ to -1.
    if (selected_ < 0 || selected_ >= found.size() || !workspace_)
        return;
    const DBObject object = found[selected_];
    // Copied to a local so the open after accept() reads nothing from the dialog's members.
    QPointer<Workspace> workspace = workspace_;
    accept();
    workspace->openTable(object, true);
}

bool QuickOpenView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == search_ && event->type() == QEvent::KeyPress) {
        switch (static_cast<QKeyEvent*>(event)->key()) {
        case Qt::Key_Down:
            // Clamped to the last match; with no matches min(1, -1) gives -1, which redraw and
            // openSelection skip.
            setSelected(std::min(selected_ + 1, int(matches().size()) - 1));
            return true;
        case Qt::Key_Up:
            // Never below the first row, so Up from -1 also lands on 0.
            setSelected(std::max(selected_ - 1, 0));
            return true;
        // Return and keypad Enter both open; returning true keeps these keys from reaching the
        // field.
        case Qt::Key_Return:
        case Qt::Key_Enter:
            openSelection();
            return true;
        default:
            break;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void QuickOpenView::setSelected(int index)
{
    // The same index skips a full rematch and rebuild.
    if (index == selected_)
        return;
    selected_ = index;
    redraw();
}

void QuickOpenView::redraw()
{
    // Every call ranks afresh and replaces all items, so a move of the highlight costs as much as
    // a new query.
    const QList<DBObject> found = matches();
    const QString schema = workspace_ ? workspace_->catalog()->currentSchema() : QString();
    list_->clear();
    // The palette's highlight at 20 % opacity, so the row text stays readable over it.
    const QColor highlight = [this] {
        QColor c = palette().color(QPalette::Highlight);
        c.setAlphaF(0.2);
        return c;
    }();
    for (int i = 0; i < found.size(); ++i) {
        const DBObject& object = found[i];
        const QString name = visibleName(object.name);
        auto* item = new QListWidgetItem(objectIcon(object.kind), name);
        // The id and symbol name sit at UserRole and UserRole + 1; schemaRole is UserRole + 2, so
        // the three never collide.
        item->setData(Qt::UserRole, object.id());
        item->setData(Qt::UserRole + 1, objectSymbolName(object.kind));
        item->setData(schemaRole, visibleName(schema));
        // The name alone when there is no current schema, else name and schema joined by a middle
        // dot.
        item->setToolTip(plainToolTip(schema.isEmpty() ? name : name + QStringLiteral(" · ") + visibleName(schema)));
        if (i == selected_)
            item->setBackground(highlight);
        list_->addItem(item);
    }
    // Keeps the highlighted row in view after the rebuild; -1 or a row beyond the list is skipped.
    if (selected_ >= 0 && selected_ < list_->count())
        list_->scrollToItem(list_->item(selected_));
}

#include "moc_QuickOpenView.cpp"
