/*
 * A panel that shows one column's value for the row picked in a grid source, either as a read-only
 * label or as a plain-text editor, chosen by whether the source can edit. showRow sets the row and
 * load reads the value, pretty-printing JSON containers and recording the row and result page it
 * came from. Moving focus out of the editor runs commit, which writes only while that row, the
 * sole selection and the page are still current and the text differs from the stored value. The
 * NULL button writes a null in its place.
 */
#include "editor/FieldEditor.h"

#include "browser/BrowserIcons.h"
#include "browser/TableBrowser.h"
#include "editor/JsonValueText.h"
#include "editor/QueryDocument.h"
#include "workspace/Workspace.h"

#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QVBoxLayout>

namespace {

// The rows of a tab come from one result at a time; a new one means another page.
std::shared_ptr<const QueryResult> pageOf(const GridSource* source)
{
    // Only these two kinds of source give a result. Any other source gives null, so its page check
    // only compares hadPage_ with false.
    if (const auto* table = qobject_cast<const TableBrowser*>(source))
        return table->result();
    if (const auto* query = qobject_cast<const QueryDocument*>(source))
        return query->result();
    return nullptr;
}

bool isJsonType(const QString& type)
{
    // Lower case only: a column declared JSON in SQLite is plain text to us.
    return type.contains(QLatin1String("json"));
}

// A font sized in pixels reports a point size of -1, so it is returned unscaled.
QFont monospaced(qreal scale = 1.0)
{
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (scale != 1.0 && f.pointSizeF() > 0)
        f.setPointSizeF(f.pointSizeF() * scale);
    return f;
}

} // namespace

// The value stays empty until showRow. updateMode at the end makes only one of the label and the
// editor visible from the start.
FieldEditor::FieldEditor(GridSource* source, const GridColumn& column, QWidget* parent)
    : QWidget(parent),
      source_(source),
      column_(column),
      keyIcon_(new QLabel(this)),
      nullButton_(new QPushButton(this)),
      valueLabel_(new QLabel(this)),
      editor_(new QPlainTextEdit(this))
{
    keyIcon_->setTextFormat(Qt::PlainText);
    keyIcon_->setPixmap(keyMark(12));
    keyIcon_->setToolTip(tr("Primærnøgle"));
    // Only primary-key columns show the key mark.
    keyIcon_->setVisible(column_.primaryKey);

    auto* name = new QLabel(column_.name, this);
    name->setTextFormat(Qt::PlainText);
    QFont nameFont = name->font();
    nameFont.setWeight(QFont::DemiBold);
    nameFont.setPointSizeF(nameFont.pointSizeF() * 0.9);
    name->setFont(nameFont);

    auto* type = new QLabel(column_.type, this);
    type->setTextFormat(Qt::PlainText);
    type->setFont(monospaced(0.8));
    type->setForegroundRole(QPalette::PlaceholderText);

    // A flat button that still takes the focus on a click, so that a field being edited
    // loses it (and commits) before NULL is set anywhere.
    nullButton_->setFlat(true);
    nullButton_->setFocusPolicy(Qt::StrongFocus);
    QFont small = nullButton_->font();
    small.setPointSizeF(small.pointSizeF() * 0.8);
    nullButton_->setFont(small);
    connect(nullButton_, &QPushButton::clicked, this, &FieldEditor::setNull);

    auto* header = new QHBoxLayout;
    header->setSpacing(4);
    header->setContentsMargins(0, 0, 0, 0);
    header->addWidget(keyIcon_);
    header->addWidget(name);
    header->addWidget(type);
    header->addStretch(1);
    header->addWidget(nullButton_);

    valueLabel_->setTextFormat(Qt::PlainText);
    valueLabel_->setWordWrap(true);
    // Read-only values can still be selected and copied.
    valueLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    valueLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    valueLabel_->setMargin(6);
    valueLabel_->setAutoFillBackground(true);
    valueLabel_->setAccessibleName(column_.name);
    {
        // The label's window colour is the palette's base colour at 60% opacity, and auto-fill
        // paints it as a field background.
        QPalette pal = valueLabel_->palette();
        QColor base = pal.color(QPalette::Base);
        base.setAlphaF(0.6);
        pal.setColor(QPalette::Window, base);
        valueLabel_->setPalette(pal);
    }

    editor_->setFont(monospaced());
    // Tab leaves the editor rather than inserting a tab, so it also causes the FocusOut commit.
    editor_->setTabChangesFocus(true);
    editor_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    editor_->setAccessibleName(column_.name);
    // The filter turns the editor's FocusOut into commit.
    editor_->installEventFilter(this);
    connect(editor_->document(), &QTextDocument::contentsChanged, this, &FieldEditor::fitEditorHeight);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addLayout(header);
    layout->addWidget(valueLabel_);
    layout->addWidget(editor_);
    updateMode();
}

QString FieldEditor::prettyJSON(const QString& type, const QString& text)
{
    // Only JSON-typed text that parses to an object or array is reformatted. Scalars, unparsable
    // text and other types come back unchanged.
    if (!isJsonType(type))
        return text;
    const std::optional<JsonValueText::Node> node = JsonValueText::parse(text);
    if (!node || !node->isContainer())
        return text;
    return JsonValueText::pretty(*node, type.contains(QLatin1String("jsonb")));
}

QString FieldEditor::text() const
{
    // When read-only and NULL, this is the label's literal "NULL".
    return editable_ ? editor_->toPlainText() : valueLabel_->text();
}

void FieldEditor::showRow(qint64 row)
{
    row_ = row;
    load();
}

// The page check compares the result held at load with the source's current result. If the loaded
// page has been freed and the source now has none, both sides are null, but hadPage_ being true
// while bool(page) is false still makes this false.
bool FieldEditor::sameRowAndPage() const
{
    if (!source_ || row_ != loadedRow_ || row_ < 0 || row_ >= source_->rowCount())
        return false;
    const GridRows& selected = source_->selectedRows();
    if (selected.size() != 1 || !selected.contains(row_))
        return false;
    const std::shared_ptr<const QueryResult> page = pageOf(source_);
    return page_.lock() == page && hadPage_ == bool(page);
}

void FieldEditor::load()
{
    if (!source_)
        return;
    // The user is typing in this very field of this very row: a version change elsewhere
    // must not wipe what was typed (it is committed when the field is left).
    const bool typing = editable_ && editor_->hasFocus() && editor_->toPlainText() != loadedText_;
    const std::shared_ptr<const QueryResult> page = pageOf(source_);
    const bool samePage = page_.lock() == page && hadPage_ == bool(page);
    // updateMode runs first, because canEdit may have changed since the last load.
    updateMode();
    if (typing && editable_ && row_ == loadedRow_ && samePage)
        return;

    // A negative or out-of-range row reads as nullopt, just like NULL: isNull_ becomes true and
    // the text empty.
    const std::optional<QString> value = row_ >= 0 && row_ < source_->rowCount()
        ? source_->value(row_, column_.index) : std::nullopt;
    isNull_ = !value.has_value();
    // The stored form is the pretty one, so commit's comparison through prettyJSON ignores the
    // reformatting.
    loadedText_ = prettyJSON(column_.type, value.value_or(QString()));
    loadedRow_ = row_;
    page_ = page;
    hadPage_ = bool(page);

    valueLabel_->setText(isNull_ ? QStringLiteral("NULL") : loadedText_);
    QFont labelFont = monospaced();
    labelFont.setItalic(isNull_);
    valueLabel_->setFont(labelFont);
    valueLabel_->setForegroundRole(isNull_ ? QPalette::PlaceholderText : QPalette::WindowText);

    editor_->setPlaceholderText(isNull_ ? QStringLiteral("NULL") : QString());
    // setPlainText resets the caret and undo history and fires contentsChanged. It is skipped when
    // the text already matches.
    if (editor_->toPlainText() != loadedText_)
        editor_->setPlainText(loadedText_);
    fitEditorHeight();
    nullButton_->setText(isNull_ ? QStringLiteral("NULL") : tr("Sæt NULL"));
    // An existing NULL cannot be set again, so the button is disabled.
    nullButton_->setEnabled(!isNull_);
    nullButton_->setAccessibleName(nullButton_->text());
}

void FieldEditor::updateMode()
{
    // With no source, the panel is read-only.
    editable_ = source_ && source_->canEdit();
    valueLabel_->setVisible(!editable_);
    editor_->setVisible(editable_);
    nullButton_->setVisible(editable_);
}

void FieldEditor::fitEditorHeight()
{
    // The height counts wrapped lines, using 1 for a block not yet laid out, and never fewer than
    // the block count. Example: 6 visual lines at lineSpacing 16, document margin 4 and frame
    // width 1 give 6*16 + (8+2+8) = 114, which lies inside the 24..160 clamp.
    const int lines = std::max(1, editor_->document()->blockCount());
    int visual = 0;
    for (QTextBlock b = editor_->document()->begin(); b.isValid(); b = b.next())
        visual += b.layout() && b.layout()->lineCount() > 0 ? b.layout()->lineCount() : 1;
    const int shown = std::max(lines, visual);
    const int margins = int(editor_->document()->documentMargin() * 2) + editor_->frameWidth() * 2 + 8;
    const int height = shown * editor_->fontMetrics().lineSpacing() + margins;
    editor_->setFixedHeight(std::clamp(height, 24, 160));
}

bool FieldEditor::eventFilter(QObject* watched, QEvent* event)
{
    // The event still goes on to the editor after the commit.
    if (watched == editor_ && event->type() == QEvent::FocusOut)
        commit();
    return QWidget::eventFilter(watched, event);
}

void FieldEditor::commit()
{
    if (!source_ || !editable_ || !source_->canEdit())
        return;
    // An edit belongs to the row and page it was typed for, never to what is shown now.
    if (!sameRowAndPage())
        return;
    const QString text = editor_->toPlainText();
    const std::optional<QString> current = source_->value(row_, column_.index);
    // An empty text over NULL is not written, so merely leaving a NULL field does not store an
    // empty string.
    if (isNull_ && text.isEmpty())
        return;
    if (text == prettyJSON(column_.type, current.value_or(QString())))
        return;
    const QPointer<GridSource> source = source_;
    const qint64 row = row_;
    const qint64 column = column_.index;
    // Non-JSON columns are written exactly as typed.
    if (!isJsonType(column_.type)) {
        source->setValue(text, row, column);
        return;
    }
    const std::optional<JsonValueText::Node> edited = JsonValueText::parse(text);
    // In a JSON column, a scalar or unparsable text is also written verbatim.
    if (!edited || !edited->isContainer()) {
        source->setValue(text, row, column);
        return;
    }
    // The compact form keeps every number, string and key as written: only white space goes.
    const QString compact = JsonValueText::compact(*edited);
    // If the stored text parses to a value sameValue deems equal, nothing is written. This keeps a
    // reformat of the same JSON from replacing the stored text.
    const std::optional<JsonValueText::Node> stored = current ? JsonValueText::parse(*current) : std::nullopt;
    if (stored && JsonValueText::sameValue(*stored, *edited))
        return;
    source->setValue(compact, row, column);
}

void FieldEditor::setNull()
{
    // Unlike commit, this writes to the current row_ without checking the selection or the page.
    if (source_ && source_->canEdit() && row_ >= 0 && row_ < source_->rowCount())
        source_->setValue(std::nullopt, row_, column_.index);
}
