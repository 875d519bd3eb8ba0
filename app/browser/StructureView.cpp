/*
 * Shows a table's structure on one of three stacked pages: an indeterminate busy bar, an error
 * panel whose retry restarts the loader, or a scrolled page of sections. refresh picks the page
 * from the loader's state on every structureChanged and rebuilds the whole section page whenever a
 * structure is held. Each section records its title, and the grid of its cells where it has one,
 * in sections_, which sectionTitles and sectionRows read back as plain texts. The DDL section
 * keeps the DDL as read, and the copy button puts that text on the clipboard.
 */
#include "browser/StructureView.h"

#include "browser/TableBrowser.h"
#include "base/VisibleName.h"
#include "tab/ErrorPanel.h"
#include "platform/Icons.h"
#include "tab/SQLText.h"
#include "ui/ExactTextView.h"
#include "ui/Labels.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// How cell() styles a label: the font weight, a fixed-width font, a dimmed colour, or the smaller
// caption and header sizes.
enum class Look { name,
                  mono,
                  secondary,
                  caption,
                  header };

// Database text: plain, selectable, never rich text, its direction controls as codes (a name
// on one line, a definition on the lines it has).
QLabel* cell(const QString& text, Look look, QWidget* parent)
{
    // Mono and secondary looks carry types, defaults, comments and definitions; the other looks
    // carry names and labels.
    auto* label = plainLabel(look == Look::mono || look == Look::secondary ? visibleMessage(text) : visibleName(text), parent);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QFont font = label->font();
    // Mono replaces the whole font with the system fixed-width one; every other look adjusts the
    // label's own font.
    switch (look) {
    case Look::name:
        font.setWeight(QFont::Medium);
        break;
    case Look::mono:
        font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        break;
    case Look::secondary:
        label->setForegroundRole(QPalette::PlaceholderText);
        break;
    case Look::caption:
        // A 10 pt label font gives 8.5 pt captions, and the same factor applies to headers.
        font.setPointSizeF(font.pointSizeF() * 0.85);
        font.setBold(true);
        label->setForegroundRole(QPalette::PlaceholderText);
        break;
    case Look::header:
        font.setPointSizeF(font.pointSizeF() * 0.85);
        font.setWeight(QFont::DemiBold);
        font.setCapitalization(QFont::AllUppercase);
        label->setForegroundRole(QPalette::PlaceholderText);
        break;
    }
    label->setFont(font);
    return label;
}

// At most two lines of a long default or comment; the whole text stays in the tooltip.
QLabel* twoLineCell(const QString& text, bool mono, QWidget* parent)
{
    // For example, three lines keep the first two plus an ellipsis, one line of 200 characters is
    // cut to 160 plus an ellipsis, and two lines of 100 characters in all are shown whole.
    const QStringList lines = text.split(QLatin1Char('\n'));
    QString shown = lines.mid(0, 2).join(QLatin1Char('\n'));
    if (lines.size() > 2 || shown.size() > 160)
        shown = shown.left(160) + QStringLiteral("…");
    QLabel* label = cell(shown, mono ? Look::mono : Look::secondary, parent);
    // A mono cell keeps its fixed-width font but takes the dimmed colour of the secondary look.
    if (mono)
        label->setForegroundRole(QPalette::PlaceholderText);
    // The tooltip is set only when something was cut, and it holds the full text in its visible
    // form.
    if (shown != text)
        setPlainToolTip(label, visibleMessage(text));
    return label;
}

// Absent optional texts show as empty cells.
QString orEmpty(const std::optional<QString>& text)
{
    return text.value_or(QString());
}

// A section of the page under its bold title.
QVBoxLayout* addSection(QWidget* page, const QString& title)
{
    // The page's layout must already be a QVBoxLayout, as buildPage makes it; the static_cast does
    // not check this.
    auto* section = new QVBoxLayout;
    section->setSpacing(10);
    auto* heading = plainLabel(title, page);
    QFont font = heading->font();
    font.setBold(true);
    heading->setFont(font);
    section->addWidget(heading);
    static_cast<QVBoxLayout*>(page->layout())->addLayout(section);
    return section;
}

}  // namespace

// The pages are switched by widget rather than by index, so their order here only sets which page
// shows first.
StructureView::StructureView(TableBrowser* browser, QWidget* parent)
    : QStackedWidget(parent),
      browser_(browser),
      busy_(new QWidget(this)),
      errorPanel_(new ErrorPanel(this)),
      scroll_(new QScrollArea(this))
{
    auto* bar = new QProgressBar(busy_);
    // A range of 0 to 0 makes the bar indeterminate.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedWidth(120);
    bar->setAccessibleName(tr("Indlæser"));
    auto* busyLayout = new QVBoxLayout(busy_);
    busyLayout->addWidget(bar, 0, Qt::AlignCenter);

    // start clears the error and signals, so without a held structure the view returns to busy
    // until the answer arrives.
    errorPanel_->setRetry([this] {
        if (browser_)
            browser_->structureLoader()->start();
    });

    scroll_->setWidgetResizable(true);
    scroll_->setAccessibleName(tr("Struktur"));
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    addWidget(busy_);
    addWidget(errorPanel_);
    addWidget(scroll_);

    // Every structure change, including each answer to start, rebuilds the page; without a browser
    // the view stays busy.
    if (browser_)
        connect(browser_->structureLoader(), &StructureLoader::structureChanged, this, &StructureView::refresh);
    refresh();
}

void StructureView::refresh()
{
    // A held structure wins over an error, so a failed re-read keeps showing the last structure
    // read.
    if (browser_ && browser_->structureLoader()->structure()) {
        buildPage();
        setCurrentWidget(scroll_);
    } else if (browser_ && browser_->structureLoader()->error()) {
        errorPanel_->setMessage(*browser_->structureLoader()->error());
        setCurrentWidget(errorPanel_);
    } else {
        setCurrentWidget(busy_);
    }
}

void StructureView::buildPage()
{
    const TableStructure& s = *browser_->structureLoader()->structure();
    // Each make function appends its own section, so the old entries are dropped first; their
    // grids are deleted along with the old page below.
    sections_.clear();

    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(22);
    // Columns and DDL are always built; indexes, foreign keys and constraints appear only when the
    // structure has some.
    makeColumns(page, s);
    if (!s.indexes.isEmpty())
        makeIndexes(page, s);
    if (!s.foreignKeys.isEmpty())
        makeForeignKeys(page, s);
    if (!s.constraints.isEmpty())
        makeConstraints(page, s);
    makeDDL(page, s);
    layout->addStretch(1);

    // takeWidget hands back the previous page, which is deleted with its labels and grids; on the
    // first build it is null and the delete does nothing.
    delete scroll_->takeWidget();
    scroll_->setWidget(page);
}

// A section's table of cells, which sectionRows() reads back by its title.
QGridLayout* StructureView::addGrid(QVBoxLayout* section, const QString& title)
{
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(18);
    grid->setVerticalSpacing(6);
    grid->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The columns keep their natural width; the space left goes to an empty last column.
    grid->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum), 0, 6);
    grid->setColumnStretch(6, 1);
    section->addLayout(grid);
    // sectionRows reads this grid back; the spacer in column 6 has no widget and is skipped there.
    sections_.append({title, grid});
    return grid;
}

// Columns: always, with a header row and a divider.
void StructureView::makeColumns(QWidget* page, const TableStructure& s)
{
    // The translated title is both the heading and the key that sectionRows matches.
    const QString title = tr("Kolonner");
    QGridLayout* grid = addGrid(addSection(page, title), title);
    const QStringList headers{tr("Navn"), tr("Type"), tr("Null"), tr("Standard"), tr("Kommentar")};
    for (int c = 0; c < headers.size(); ++c)
        grid->addWidget(cell(headers[c], Look::header, page), 0, c);
    auto* line = new QFrame(page);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    // The divider spans the five header columns on row 1, so column rows start at row 2.
    grid->addWidget(line, 1, 0, 1, headers.size());
    int row = 2;
    for (const ColumnInfo& column : s.columns) {
        auto* nameCell = new QWidget(page);
        auto* nameLayout = new QHBoxLayout(nameCell);
        nameLayout->setContentsMargins(0, 0, 0, 0);
        nameLayout->setSpacing(4);
        // A primaryKey of 1 or more shows the key mark; 0 or less shows none.
        if (column.primaryKey >= 1) {
            auto* key = plainLabel(QString(), nameCell);
            key->setPixmap(keyMark(14));
            setPlainToolTip(key, tr("Primærnøgle"));
            key->setAccessibleName(tr("Primærnøgle"));
            // The object name lets sectionRows write the mark as a key sign, since this label
            // holds only a pixmap.
            key->setObjectName(QStringLiteral("primaryKeyMark"));
            nameLayout->addWidget(key);
        }
        nameLayout->addWidget(cell(column.name, Look::name, nameCell));
        nameLayout->addStretch(1);
        grid->addWidget(nameCell, row, 0);
        QLabel* type = cell(column.type, Look::mono, page);
        type->setForegroundRole(QPalette::Link);
        grid->addWidget(type, row, 1);
        // A check mark means nullable, and a dash means NOT NULL.
        grid->addWidget(cell(column.nullable ? QStringLiteral("✓") : QStringLiteral("—"), Look::secondary, page), row, 2);
        grid->addWidget(twoLineCell(orEmpty(column.defaultValue), true, page), row, 3);
        grid->addWidget(twoLineCell(orEmpty(column.comment), false, page), row, 4);
        ++row;
    }
}

void StructureView::makeIndexes(QWidget* page, const TableStructure& s)
{
    const QString title = tr("Indekser");
    QGridLayout* grid = addGrid(addSection(page, title), title);
    int row = 0;
    for (const IndexInfo& index : s.indexes) {
        grid->addWidget(cell(index.name, Look::name, page), row, 0);
        grid->addWidget(cell(index.columns.join(QStringLiteral(", ")), Look::mono, page), row, 1);
        // An index that is both primary and unique shows PRIMARY; an index that is neither shows
        // an empty caption.
        const QString kind = index.primary ? QStringLiteral("PRIMARY") : index.unique ? QStringLiteral("UNIQUE")
                                                                                      : QString();
        grid->addWidget(cell(kind, Look::caption, page), row, 2);
        ++row;
    }
}

void StructureView::makeForeignKeys(QWidget* page, const TableStructure& s)
{
    const QString title = tr("Fremmednøgler");
    QGridLayout* grid = addGrid(addSection(page, title), title);
    int row = 0;
    for (const ForeignKeyInfo& key : s.foreignKeys) {
        grid->addWidget(cell(orEmpty(key.column), Look::mono, page), row, 0);
        grid->addWidget(cell(QStringLiteral("→"), Look::secondary, page), row, 1);
        // Absent parts become empty, so a key without a referenced column shows as the table name
        // followed by a dot.
        grid->addWidget(cell(orEmpty(key.referencesTable) + QLatin1Char('.') + orEmpty(key.referencesColumn), Look::mono, page),
                        row, 2);
        QLabel* onDelete = cell(QStringLiteral("ON DELETE ") + orEmpty(key.onDelete), Look::secondary, page);
        // The ON DELETE text gets the caption size but keeps the secondary weight.
        QFont small = onDelete->font();
        small.setPointSizeF(small.pointSizeF() * 0.85);
        onDelete->setFont(small);
        grid->addWidget(onDelete, row, 3);
        ++row;
    }
}

void StructureView::makeConstraints(QWidget* page, const TableStructure& s)
{
    const QString title = tr("Begrænsninger");
    QGridLayout* grid = addGrid(addSection(page, title), title);
    // Column 0 is at least 90 pixels wide, however short the constraint kinds are.
    grid->setColumnMinimumWidth(0, 90);
    int row = 0;
    for (const ConstraintInfo& constraint : s.constraints) {
        // Top alignment keeps the kind and name level with the first line of a definition that
        // spans several lines.
        grid->addWidget(cell(constraint.kind, Look::caption, page), row, 0, Qt::AlignLeft | Qt::AlignTop);
        grid->addWidget(cell(constraint.name, Look::name, page), row, 1, Qt::AlignLeft | Qt::AlignTop);
        QLabel* definition = cell(orEmpty(constraint.definition), Look::mono, page);
        definition->setForegroundRole(QPalette::PlaceholderText);
        grid->addWidget(definition, row, 2, Qt::AlignLeft | Qt::AlignTop);
        ++row;
    }
}

// DDL: always, also when empty, in a read-only fixed-width text view.
void StructureView::makeDDL(QWidget* page, const TableStructure& s)
{
    QVBoxLayout* section = addSection(page, QStringLiteral("DDL"));
    // copyDDL puts this text, the DDL as read, on the clipboard.
    shownDDL_ = s.ddl;
    ddl_ = new ExactTextView(page);
    // Without a host the DDL is shown in the PostgreSQL dialect.
    const bool sqlite = browser_->host() && browser_->host()->databaseKind() == DatabaseKind::sqlite;
    ddl_->setTexts(s.ddl, shownSQL(s.ddl, sqlite ? Dialect::sqlite : Dialect::postgres));
    ddl_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    ddl_->setLineWrapMode(QPlainTextEdit::NoWrap);
    ddl_->setAccessibleName(QStringLiteral("DDL"));
    // The view is sized to the newline count plus two lines, bounded to 3 through 30. For example,
    // a DDL with 4 newlines gets 6 lines, an empty one gets 3, and one with 100 lines gets 30 and
    // scrolls inside.
    const int lines = qBound(3, static_cast<int>(s.ddl.count(QLatin1Char('\n'))) + 2, 30);
    ddl_->setFixedHeight(lines * ddl_->fontMetrics().lineSpacing() + 24);
    section->addWidget(ddl_);
    copyButton_ = new QPushButton(tr("Kopiér DDL"), page);
    connect(copyButton_, &QPushButton::clicked, this, &StructureView::copyDDL);
    section->addWidget(copyButton_, 0, Qt::AlignRight);
    // A null grid lists DDL among the titles while sectionRows gives no rows for it.
    sections_.append({QStringLiteral("DDL"), nullptr});
}

void StructureView::copyDDL()
{
    QClipboard* clipboard = QApplication::clipboard();
    clipboard->clear();
    clipboard->setText(shownDDL_);
}

QStringList StructureView::sectionTitles() const
{
    // Titles are listed only while the section page is shown; when busy or on error, sections_ may
    // still hold the entries of an earlier page.
    if (currentWidget() != scroll_)
        return {};
    QStringList titles;
    for (const auto& section : sections_)
        titles.append(section.first);
    return titles;
}

QList<QStringList> StructureView::sectionRows(const QString& title) const
{
    QList<QStringList> rows;
    for (const auto& [name, grid] : sections_) {
        if (name != title || !grid)
            continue;
        for (int r = 0; r < grid->rowCount(); ++r) {
            QStringList texts;
            // Rows that have no widget in any column, such as a spacer-only row, are left out.
            bool any = false;
            for (int c = 0; c < grid->columnCount(); ++c) {
                QLayoutItem* item = grid->itemAtPosition(r, c);
                if (!item || !item->widget())
                    continue;
                QString text;
                if (auto* label = qobject_cast<QLabel*>(item->widget())) {
                    text = label->text();
                } else {
                    // A name cell is a widget holding labels, and its text is the key sign, if
                    // present, followed by the name.
                    for (QLabel* label : item->widget()->findChildren<QLabel*>()) {
                        if (label->objectName() == QLatin1String("primaryKeyMark"))
                            text += QStringLiteral("🔑 ");
                        else
                            text += label->text();
                    }
                    // The header divider is a frame without labels and is skipped, so the header
                    // row is followed directly by the column rows.
                    if (qobject_cast<QFrame*>(item->widget()) && !qobject_cast<QLabel*>(item->widget())
                        && item->widget()->findChildren<QLabel*>().isEmpty())
                        continue;
                }
                texts.append(text);
                any = true;
            }
            if (any)
                rows.append(texts);
        }
    }
    return rows;
}

QString StructureView::ddlText() const
{
    // Returns empty unless the section page is the one shown.
    return ddl_ && currentWidget() == scroll_ ? ddl_->toPlainText() : QString();
}

bool StructureView::showsBusy() const
{
    // True while neither a structure nor an error is held, or before the first refresh has run.
    return currentWidget() == busy_;
}

#include "moc_StructureView.cpp"
