/*
 * Builds the filter strip and keeps it in step with the browser's filter set. sync is the path
 * from browser to widgets: it creates or deletes row widgets by filter id, puts them in the set's
 * order, then copies every field into the controls. Each control's signal writes its change
 * straight back through writeRow or the browser's row methods, and sync runs again whenever the
 * browser emits filtersChanged. The free WHERE text reaches the browser on every keystroke, while
 * applyFilters runs only on Anvend, Return or Ctrl+Enter. Anvend, Nulstil and every row's minus
 * follow syncEnablement.
 */
#include "browser/FilterBar.h"

#include "browser/FilterItem.h"
#include "browser/TableBrowser.h"
#include "base/VisibleName.h"
#include "platform/Icons.h"
#include "tab/IconButton.h"
#include "ui/Labels.h"
#include "ui/LineEdit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>

#include <utility>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

FilterBar::FilterBar(TableBrowser* browser, QWidget* parent)
    : QWidget(parent),
      browser_(browser),
      rowsLayout_(new QVBoxLayout),
      raw_(new LineEdit(this)),
      apply_(new QPushButton(tr("Anvend"), this)),
      reset_(new QPushButton(tr("Nulstil"), this))
{
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);

    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(6);

    auto* where = plainLabel(QStringLiteral("WHERE"), this);
    // The WHERE label uses the system fixed font, bold and at 85% of its size, the same face as
    // the raw field. The placeholder text colour makes it read as a muted prefix.
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    QFont whereFont = mono;
    whereFont.setBold(true);
    whereFont.setPointSizeF(mono.pointSizeF() * 0.85);
    where->setFont(whereFont);
    where->setForegroundRole(QPalette::PlaceholderText);

    raw_->setPlaceholderText(tr("Eget SQL-udtryk (valgfrit)"));
    raw_->setAccessibleName(tr("Eget SQL-udtryk (valgfrit)"));
    raw_->setFont(mono);
    raw_->setClearButtonEnabled(false);
    // textEdited fires only for the user's typing, not for setText, so sync filling in the
    // browser's text does not write it back again.
    connect(raw_, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (browser_)
            browser_->setRawFilter(text);
    });
    connect(raw_, &QLineEdit::returnPressed, this, &FilterBar::apply);

    setPlainToolTip(apply_, tr("Anvend (Ctrl+Enter)"));
    connect(apply_, &QPushButton::clicked, this, &FilterBar::apply);
    // Both Return keys are bound, since the keypad's Enter sends Key_Enter. The context makes the
    // shortcut act only while focus is inside the bar, and the enabled check keeps it from
    // applying while the button is off.
    for (const QKeySequence& keys : {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
        auto* shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] {
            if (apply_->isEnabled())
                apply();
        });
    }
    connect(reset_, &QPushButton::clicked, this, &FilterBar::reset);

    auto* free = new QHBoxLayout;
    free->setSpacing(6);
    free->addWidget(where);
    free->addWidget(raw_, 1);
    free->addWidget(apply_);
    free->addWidget(reset_);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(6);
    layout->addLayout(rowsLayout_);
    layout->addLayout(free);

    if (browser_) {
        connect(browser_, &TableBrowser::filtersChanged, this, &FilterBar::sync);
        // Deleting a row's line widget also deletes its child controls. Taking the entries out of
        // controls_ and clearing order_ makes sync treat every id as new and call makeRow, which
        // reads the new column list.
        connect(browser_, &TableBrowser::columnsChanged, this, [this] {
            // The column pop-ups list the loaded columns: rebuild every row.
            for (const QUuid& id : std::as_const(order_))
                delete controls_.take(id).line;
            order_.clear();
            sync();
        });
        connect(browser_, &TableBrowser::editsChanged, this, &FilterBar::syncEnablement);
        connect(browser_, &TableBrowser::savingChanged, this, &FilterBar::syncEnablement);
    }
    sync();
}

QList<FilterBar::RowControls> FilterBar::rows() const
{
    QList<RowControls> out;
    for (const QUuid& id : order_)
        out.append(controls_.value(id));
    return out;
}

void FilterBar::apply()
{
    if (browser_)
        browser_->applyFilters();
}

void FilterBar::reset()
{
    if (browser_)
        browser_->resetFilters();
}

void FilterBar::writeRow(const QUuid& id, const std::function<void(FilterItem&)>& change)
{
    if (!browser_)
        return;
    // The browser's item for the id is copied, changed and handed back whole. An id the browser no
    // longer has is ignored.
    for (const FilterItem& item : browser_->filterSet().rows()) {
        if (item.id == id) {
            FilterItem changed = item;
            change(changed);
            browser_->setFilter(changed);
            return;
        }
    }
}

FilterBar::RowControls FilterBar::makeRow(const QUuid& id)
{
    RowControls c;
    c.line = new QWidget(this);
    c.enabled = new QCheckBox(c.line);
    c.enabled->setAccessibleName(tr("Aktiv"));
    c.column = new QComboBox(c.line);
    c.column->setFixedWidth(170);
    c.column->setAccessibleName(tr("Kolonne"));
    // Each item shows the visible name but carries the raw column name as its data; showRow
    // selects the current column by that data.
    for (const ColumnInfo& column : browser_->shownPage().columns())
        c.column->addItem(visibleName(column.name), column.name);
    c.op = new QComboBox(c.line);
    c.op->setFixedWidth(130);
    c.op->setAccessibleName(tr("Betingelse"));
    for (FilterOp op : allFilterOps())
        c.op->addItem(filterOpTitle(op), static_cast<int>(op));
    // On Linux a combo box is named by its current item, and what it picks by a label that
    // has it as its buddy: the bar shows none, so each has one unseen.
    for (const auto& [box, name] : {std::pair{c.column, tr("Kolonne")}, std::pair{c.op, tr("Betingelse")}}) {
        QLabel* label = plainLabel(name, c.line);
        label->setBuddy(box);
        label->hide();
    }
    c.value = new LineEdit(c.line);
    c.value->setPlaceholderText(tr("Værdi"));
    c.value->setAccessibleName(tr("Værdi"));
    c.remove = iconButton(glyphIcon(QStringLiteral("list-remove"), QStringLiteral("−")), tr("Fjern filter"), c.line);
    c.add = iconButton(glyphIcon(QStringLiteral("list-add"), QStringLiteral("+")), tr("Tilføj filter"), c.line);

    // Each handler captures the row's id, not its item, so a change is applied to the item as the
    // browser holds it at that moment. The combos use activated, which fires only on the user's
    // choice, so showRow's setCurrentIndex writes nothing back.
    connect(c.enabled, &QCheckBox::toggled, this, [this, id](bool on) { writeRow(id, [on](FilterItem& f) { f.enabled = on; }); });
    connect(c.column, &QComboBox::activated, this, [this, id, box = c.column](int index) {
        const QString name = box->itemData(index).toString();
        writeRow(id, [name](FilterItem& f) { f.column = name; });
    });
    connect(c.op, &QComboBox::activated, this, [this, id, box = c.op](int index) {
        const auto op = static_cast<FilterOp>(box->itemData(index).toInt());
        writeRow(id, [op](FilterItem& f) { f.op = op; });
    });
    connect(c.value, &QLineEdit::textEdited, this, [this, id](const QString& text) {
        writeRow(id, [text](FilterItem& f) { f.value = text; });
    });
    connect(c.value, &QLineEdit::returnPressed, this, &FilterBar::apply);
    connect(c.remove, &QToolButton::clicked, this, [this, id] {
        if (browser_)
            browser_->removeFilterRow(id);
    });
    // The add button looks up its own row's item by id at click time and passes it to
    // addFilterRow.
    connect(c.add, &QToolButton::clicked, this, [this, id] {
        if (!browser_)
            return;
        for (const FilterItem& item : browser_->filterSet().rows()) {
            if (item.id == id) {
                browser_->addFilterRow(item);
                return;
            }
        }
    });

    auto* layout = new QHBoxLayout(c.line);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(c.enabled);
    layout->addWidget(c.column);
    layout->addWidget(c.op);
    layout->addWidget(c.value, 1);
    layout->addWidget(c.remove);
    layout->addWidget(c.add);
    return c;
}

void FilterBar::showRow(const RowControls& c, const QUuid& id)
{
    for (const FilterItem& item : browser_->filterSet().rows()) {
        if (item.id != id)
            continue;
        if (c.enabled->isChecked() != item.enabled)
            c.enabled->setChecked(item.enabled);
        // findData returns -1 for a column no longer in the list, which leaves the combo with no
        // current item.
        c.column->setCurrentIndex(c.column->findData(item.column));
        c.op->setCurrentIndex(c.op->findData(static_cast<int>(item.op)));
        // Only a real change is written, so the cursor stays where the user types.
        if (c.value->text() != item.value)
            c.value->setText(item.value);
        // The value field is hidden for operators that need no value, while the item keeps its
        // value.
        c.value->setVisible(filterOpNeedsValue(item.op));
        return;
    }
}

void FilterBar::sync()
{
    if (!browser_)
        return;
    QList<QUuid> ids;
    for (const FilterItem& item : browser_->filterSet().rows())
        ids.append(item.id);
    // The widgets are rearranged only when the ids or their order differ. Every kept line is taken
    // out of the layout and all are added back in the order of ids, which reorders them; a new
    // line is not in the layout yet, so taking it out has no effect.
    if (ids != order_) {
        for (const QUuid& id : std::as_const(order_)) {
            if (!ids.contains(id))
                delete controls_.take(id).line;
        }
        for (const QUuid& id : std::as_const(ids)) {
            if (!controls_.contains(id))
                controls_.insert(id, makeRow(id));
            rowsLayout_->removeWidget(controls_.value(id).line);
        }
        for (const QUuid& id : std::as_const(ids))
            rowsLayout_->addWidget(controls_.value(id).line);
        order_ = ids;
    }
    for (const QUuid& id : std::as_const(order_))
        showRow(controls_.value(id), id);
    // As with a row's value field, only a real difference is written, so the cursor stays put
    // while the user types.
    if (raw_->text() != browser_->filterSet().raw())
        raw_->setText(browser_->filterSet().raw());
    syncEnablement();
}

void FilterBar::syncEnablement()
{
    if (!browser_)
        return;
    // These reload, which would drop pending edits; the browser refuses them, so say so here.
    const bool free = !browser_->hasUnsavedEdits() && !browser_->changeSaver()->saving();
    apply_->setEnabled(free);
    reset_->setEnabled(free);
    // Only the minus buttons follow this state; the add buttons stay on.
    for (const QUuid& id : std::as_const(order_))
        controls_.value(id).remove->setEnabled(free);
}

#include "moc_FilterBar.cpp"
