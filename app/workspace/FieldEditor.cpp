#include "workspace/FieldEditor.h"

#include "base/Utf8Text.h"
#include "base/VisibleName.h"
#include "grid/ShownBlob.h"
#include "platform/Icons.h"
#include "ui/Labels.h"
#include "ui/ValueLabel.h"
#include "workspace/FieldTextEdit.h"
#include "workspace/JsonValueText.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTextBlock>
#include <QVBoxLayout>

#include <algorithm>

namespace {

bool isJsonType(const QString& type)
{
    // Lower case only: a column declared JSON in SQLite is plain text to us.
    return type.contains(QLatin1String("json"));
}

// jsonb keeps an object's keys in an order of its own and strings' characters, not their
// escapes; json (and any other type) keeps the text as written, key order included.
bool isJsonb(const QString& type)
{
    return type.contains(QLatin1String("jsonb"));
}

// The field as shown: the whole value, or for a long one its beginning and its size.
struct FieldValue {
    bool null = true;
    QString text;
    bool preview = false;
    qint64 bytes = 0;
    // The whole value can be put into the editor without holding the window: the editor lays
    // out one line at a time, and a very long line (or a huge text) takes seconds.
    bool fitsEditor = true;
    // Holds bytes that are not UTF-8, shown as their codes: the text cannot be saved as stored.
    bool byteCodes = false;
    QString byteCodesNote;
    // A SQLite blob shown cut: its text is all there is here, and a save refuses it.
    bool cutBlob = false;
};

constexpr qint64 maxEditBytes = 2'000'000;
constexpr qsizetype maxEditLine = 10'000;

template <class Text>
bool shortLines(const Text& text)
{
    qsizetype run = 0;
    for (auto c : text) {
        run = c == '\n' || c == '\r' ? 0 : run + 1;
        if (run > maxEditLine)
            return false;
    }
    return true;
}

qint64 utf8Size(QStringView text)
{
    qint64 n = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x80)
            n += 1;
        else if (c < 0x800)
            n += 2;
        else if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode()))
            n += 4, ++i;
        else
            n += 3;
    }
    return n;
}

// At most `chars` UTF-16 units, never half a surrogate pair.
QString cutText(QStringView text, qsizetype chars)
{
    if (text.size() <= chars)
        return text.toString();
    if (chars > 0 && text[chars - 1].isHighSurrogate())
        --chars;
    return text.first(chars).toString();
}

FieldValue readField(const GridSource& source, qint64 row, qint64 column, bool whole)
{
    FieldValue out;
    if (row < 0 || row >= source.rowCount())
        return out;
    // A cell the result holds is read as bytes, so a long one is never decoded whole just to be shown.
    const ResultBytes inResult = source.resultBytes(row, column);
    if (inResult.known && !whole) {
        if (inResult.null)
            return out;
        out.null = false;
        out.bytes = inResult.bytes.size();
        out.byteCodes = holdsByteCodes(inResult.bytes);
        if (out.byteCodes)
            out.byteCodesNote = byteCodesNote(inResult.bytes);
        if (!source.isPostgres() && ShownBlob::isCut(inResult.bytes)) {
            out.text = utf8Text(inResult.bytes);
            out.preview = out.cutBlob = true;
            out.fitsEditor = false;
            return out;
        }
        if (out.bytes <= FieldEditor::longValueBytes) {
            out.text = cellText(inResult.bytes);
            return out;
        }
        qsizetype cut = std::min<qsizetype>(inResult.bytes.size(), FieldEditor::previewChars * 3);
        while (cut > 0 && (static_cast<unsigned char>(inResult.bytes[cut]) & 0xC0) == 0x80)
            --cut;
        out.text = cutText(cellText(inResult.bytes.first(cut)), FieldEditor::previewChars);
        out.preview = true;
        out.fitsEditor = out.bytes <= maxEditBytes && shortLines(inResult.bytes);
        return out;
    }
    const std::optional<QString> value = source.value(row, column);
    if (!value)
        return out;
    out.null = false;
    out.bytes = inResult.known ? inResult.bytes.size() : utf8Size(*value);
    if (!whole && !source.isPostgres() && ShownBlob::isCut(QStringView(*value))) {
        out.text = *value;
        out.preview = out.cutBlob = true;
        out.fitsEditor = false;
    } else if (!whole && out.bytes > FieldEditor::longValueBytes) {
        out.text = cutText(*value, FieldEditor::previewChars);
        out.preview = true;
        out.fitsEditor = out.bytes <= maxEditBytes && shortLines(QStringView(*value));
    } else {
        out.text = *value;
    }
    return out;
}

QFont monospaced(qreal scale = 1.0)
{
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (scale != 1.0 && f.pointSizeF() > 0)
        f.setPointSizeF(f.pointSizeF() * scale);
    return f;
}

}  // namespace

FieldEditor::FieldEditor(GridSource* source, const GridColumn& column, QWidget* parent)
    : QWidget(parent),
      source_(source),
      column_(column),
      keyIcon_(plainLabel(QString(), this)),
      nameLabel_(new ElidedLabel(visibleName(column.name), Qt::ElideRight, this)),
      nullButton_(new QPushButton(this)),
      valueLabel_(new ValueLabel(this)),
      editor_(new FieldTextEdit(this)),
      sizeLabel_(plainLabel(QString(), this)),
      wholeButton_(new QPushButton(this))
{
    keyIcon_->setPixmap(keyMark(12));
    setPlainToolTip(keyIcon_, tr("Primærnøgle"));
    keyIcon_->setVisible(column_.primaryKey);

    QFont nameFont = nameLabel_->font();
    nameFont.setWeight(QFont::DemiBold);
    nameFont.setPointSizeF(nameFont.pointSizeF() * 0.9);
    nameLabel_->setFont(nameFont);

    auto* type = new ElidedLabel(visibleName(column_.type), Qt::ElideRight, this);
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

    // A long name or type is shortened to the column's width; a short one keeps its own, and
    // a type of the usual length stays whole beside a long name.
    nameLabel_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    type->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    type->setMinimumWidth(std::min(type->sizeHint().width(), 16 * type->fontMetrics().averageCharWidth()));
    auto* header = new QHBoxLayout;
    header->setSpacing(4);
    header->setContentsMargins(0, 0, 0, 0);
    header->addWidget(keyIcon_);
    header->addWidget(nameLabel_);
    header->addWidget(type);
    header->addStretch(1);
    header->addWidget(nullButton_);

    // The bus gets the column's name as the name and the value as the value (ValueLabel).
    valueLabel_->setAccessibleName(visibleName(column_.name));
    {
        QPalette pal = valueLabel_->palette();
        QColor base = pal.color(QPalette::Base);
        base.setAlphaF(0.6);
        pal.setColor(QPalette::Base, base);
        valueLabel_->setPalette(pal);
    }

    editor_->setFont(monospaced());
    editor_->setTabChangesFocus(true);
    editor_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    editor_->setAccessibleName(visibleName(column_.name));
    editor_->installEventFilter(this);
    connect(editor_->document(), &QTextDocument::contentsChanged, this, &FieldEditor::fitEditorHeight);
    connect(editor_->document(), &QTextDocument::contentsChanged, this, &FieldEditor::reportOpenEdit);
    // A save or a close of the tab stores what is typed here like an open cell editor's text.
    if (source_)
        connect(source_, &GridSource::openEditCommitRequested, this, &FieldEditor::handOver);

    sizeLabel_->setWordWrap(true);
    sizeLabel_->setFont(small);
    sizeLabel_->setForegroundRole(QPalette::PlaceholderText);
    sizeLabel_->setVisible(false);
    wholeButton_->setText(tr("Redigér hele værdien"));
    wholeButton_->setAccessibleName(wholeButton_->text());
    wholeButton_->setFont(small);
    wholeButton_->setVisible(false);
    connect(wholeButton_, &QPushButton::clicked, this, &FieldEditor::loadWhole);
    auto* more = new QHBoxLayout;
    more->setSpacing(4);
    more->setContentsMargins(0, 0, 0, 0);
    more->addWidget(sizeLabel_, 1);
    more->addWidget(wholeButton_);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addLayout(header);
    layout->addWidget(valueLabel_);
    layout->addWidget(editor_);
    layout->addLayout(more);
    updateMode();
}

FieldEditor::~FieldEditor()
{
    if (source_)
        source_->forgetOpenEdit(this);
}

QString FieldEditor::jsonType() const
{
    // Only PostgreSQL's jsonb orders keys and reads escapes its own way: SQLite keeps a column
    // declared jsonb as the text written, as json.
    if (source_ && source_->isPostgres())
        return column_.type;
    return isJsonType(column_.type) ? QStringLiteral("json") : QString();
}

QString FieldEditor::prettyJSON(const QString& type, const QString& text)
{
    if (!isJsonType(type))
        return text;
    const std::optional<JsonValueText::Node> node = JsonValueText::parse(text);
    if (!node || !node->isContainer())
        return text;
    return JsonValueText::pretty(*node, isJsonb(type));
}

QString FieldEditor::text() const
{
    if (!editable_)
        return valueLabel_->text();
    if (filling_)
        return loadedText_;
    return editor_->exactText();
}

void FieldEditor::showRow(qint64 row)
{
    row_ = row;
    load();
}

bool FieldEditor::sameRowAndPage() const
{
    if (!source_ || row_ != loadedRow_ || row_ < 0 || row_ >= source_->rowCount())
        return false;
    const GridRows& selected = source_->selectedRows();
    if (selected.size() != 1 || !selected.contains(row_))
        return false;
    const std::shared_ptr<const QueryResult> page = source_->result();
    return page_.lock() == page && hadPage_ == bool(page);
}

void FieldEditor::load()
{
    if (!source_)
        return;
    // The user is typing in this very field of this very row: a version change elsewhere
    // must not wipe what was typed (it is committed when the field is left).
    const bool typing = editable_ && editor_->hasFocus() && !filling_ && editor_->exactText() != loadedText_;
    const std::shared_ptr<const QueryResult> page = source_->result();
    const bool samePage = page_.lock() == page && hadPage_ == bool(page);
    updateMode();
    if (typing && editable_ && row_ == loadedRow_ && samePage)
        return;

    if (filling_) {
        filling_ = false;
        ++fillGeneration_;
        editor_->document()->setUndoRedoEnabled(true);
    }
    const FieldValue value = readField(*source_, row_, column_.index, false);
    isNull_ = value.null;
    preview_ = value.preview;
    valueBytes_ = value.bytes;
    fitsEditor_ = value.fitsEditor;
    byteCodes_ = value.byteCodes;
    byteCodesNote_ = value.byteCodesNote;
    cutBlob_ = value.cutBlob;
    loadedText_ = preview_ ? value.text : prettyJSON(jsonType(), value.text);
    loadedRow_ = row_;
    page_ = page;
    hadPage_ = bool(page);
    // The text put in here is the value, not an edit: what the field holds is reported once
    // it is all in.
    loading_ = true;
    showLoaded();
    loading_ = false;
    // What the field shows now stands for the value: typing from here on is an edit.
    editor_->document()->setModified(false);
    loadedChars_ = editor_->document()->characterCount();
    reportOpenEdit();
}

void FieldEditor::loadWhole()
{
    if (!source_ || !preview_ || !fitsEditor_ || !sameRowAndPage())
        return;
    const FieldValue value = readField(*source_, row_, column_.index, true);
    isNull_ = value.null;
    preview_ = false;
    valueBytes_ = value.bytes;
    loadedText_ = prettyJSON(jsonType(), value.text);
    // The editor is filled a piece per turn of the event loop, so the window keeps answering;
    // it can be edited once all of the value is in.
    filling_ = true;
    fillAt_ = 0;
    const quint64 generation = ++fillGeneration_;
    editor_->setReadOnly(true);
    editor_->document()->setUndoRedoEnabled(false);
    editor_->clear();
    wholeButton_->setVisible(false);
    sizeLabel_->setText(tr("Indlæser hele værdien…"));
    reportOpenEdit();
    QTimer::singleShot(0, this, [this, generation] { fillSome(generation); });
}

void FieldEditor::fillSome(quint64 generation)
{
    if (generation != fillGeneration_ || !filling_)
        return;
    QElapsedTimer clock;
    clock.start();
    while (fillAt_ < loadedText_.size() && clock.elapsed() < 20) {
        qsizetype end = std::min(loadedText_.size(), fillAt_ + fillPiece);
        // Never between the two halves of a CR LF pair or of a surrogate pair.
        if (end < loadedText_.size()
            && ((loadedText_[end - 1] == u'\r' && loadedText_[end] == u'\n') || loadedText_[end - 1].isHighSurrogate()))
            ++end;
        editor_->appendExactText(QStringView(loadedText_).sliced(fillAt_, end - fillAt_));
        fillAt_ = end;
    }
    if (fillAt_ < loadedText_.size()) {
        QTimer::singleShot(0, this, [this, generation] { fillSome(generation); });
        return;
    }
    filling_ = false;
    editor_->document()->setUndoRedoEnabled(true);
    editor_->document()->setModified(false);
    editor_->setReadOnly(byteCodes_);
    sizeLabel_->setVisible(false);
    fitEditorHeight();
    editor_->moveCursor(QTextCursor::Start);
    editor_->setFocus();
    loadedChars_ = editor_->document()->characterCount();
    reportOpenEdit();
}

void FieldEditor::showLoaded()
{
    valueLabel_->setText(isNull_ ? QStringLiteral("NULL") : editable_ ? QString()
                                                                      : loadedText_);
    QFont labelFont = monospaced();
    labelFont.setItalic(isNull_);
    valueLabel_->setFont(labelFont);
    valueLabel_->setTextRole(isNull_ ? QPalette::PlaceholderText : QPalette::WindowText);

    editor_->setPlaceholderText(isNull_ ? QStringLiteral("NULL") : QString());
    // A preview is not the value: it cannot be edited until the whole value is read. Nor
    // can a text holding bytes that are not UTF-8: saved, their codes would replace them.
    editor_->setReadOnly(preview_ || byteCodes_);
    // A text already shown as it stands keeps its caret and its undo steps.
    if (editor_->exactText() != loadedText_)
        editor_->setExactText(loadedText_);
    fitEditorHeight();
    nullButton_->setText(isNull_ ? QStringLiteral("NULL") : tr("Sæt NULL"));
    nullButton_->setEnabled(!isNull_);
    nullButton_->setAccessibleName(nullButton_->text());

    sizeLabel_->setVisible(preview_ || (byteCodes_ && editable_) || rowFault_);
    wholeButton_->setVisible(preview_ && editable_ && fitsEditor_);
    if (byteCodes_ && editable_ && !preview_)
        sizeLabel_->setText(tr("Værdien") + QLatin1Char(' ') + byteCodesNote_);
    if (rowFault_ && !preview_)
        sizeLabel_->setText(visibleMessage(*rowFault_));
    if (preview_) {
        const QLocale locale;
        QString size = cutBlob_ ? tr("Viser de første %1 bytes").arg(ShownBlob::shownBytesText())
                                : tr("Viser de første %1 tegn af %2")
                                      .arg(locale.toString(qint64(previewChars)),
                                           locale.formattedDataSize(valueBytes_, 1, QLocale::DataSizeSIFormat));
        if (editable_ && !fitsEditor_)
            size += QStringLiteral(" — ") + tr("for lang til at redigere her");
        else if (editable_ && byteCodes_)
            size += QStringLiteral(" — ") + byteCodesNote_;
        sizeLabel_->setText(size);
    }
}

void FieldEditor::updateMode()
{
    rowFault_ = source_ && source_->canEdit() ? source_->rowFault(row_) : std::nullopt;
    editable_ = source_ && source_->canEdit() && !rowFault_;
    valueLabel_->setVisible(!editable_);
    editor_->setVisible(editable_);
    nullButton_->setVisible(editable_);
}

void FieldEditor::fitEditorHeight()
{
    // A preview is as long as the tallest field shows.
    if (preview_) {
        editor_->setFixedHeight(160);
        return;
    }
    // Past the tallest height nothing more is counted, so a long text costs no more than a short one.
    constexpr int enough = 40;
    const int lines = std::min(enough, std::max(1, editor_->document()->blockCount()));
    int visual = 0;
    // A block not laid out yet is reckoned from its length at the editor's width.
    const int perLine = std::max(1, editor_->viewport()->width() / std::max(1, editor_->fontMetrics().averageCharWidth()));
    for (QTextBlock b = editor_->document()->begin(); b.isValid() && visual < enough; b = b.next())
        visual += b.layout() && b.layout()->lineCount() > 0 ? b.layout()->lineCount() : 1 + b.length() / perLine;
    const int shown = std::max(lines, visual);
    const int margins = int(editor_->document()->documentMargin() * 2) + editor_->frameWidth() * 2 + 8;
    const int height = shown * editor_->fontMetrics().lineSpacing() + margins;
    editor_->setFixedHeight(std::clamp(height, 24, 160));
}

bool FieldEditor::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == editor_ && event->type() == QEvent::FocusOut)
        handOver();
    return QWidget::eventFilter(watched, event);
}

void FieldEditor::handOver()
{
    // Nothing typed since the field was loaded or last handed over.
    if (!editor_->document()->isModified()) {
        reportOpenEdit();
        return;
    }
    const bool decides = source_ && editable_ && source_->canEdit() && sameRowAndPage() && !preview_ && !filling_;
    commit();
    // Handed to the rows now, or found to change nothing: the text the field keeps (it may keep the focus)
    // stands for the value, and typing from here on is a new edit.
    if (decides) {
        loadedText_ = editor_->exactText();
        loadedChars_ = editor_->document()->characterCount();
        editor_->document()->setModified(false);
    }
    reportOpenEdit();
}

void FieldEditor::reportOpenEdit()
{
    if (!source_ || loading_)
        return;
    const QTextDocument* document = editor_->document();
    bool changed = editable_ && !preview_ && !filling_ && document->isModified() && !(isNull_ && document->isEmpty());
    // Most keys change the length: the text itself is compared only when they did not.
    if (changed && document->characterCount() == loadedChars_)
        changed = editor_->exactText() != loadedText_;
    source_->setOpenEdit(this, changed ? std::optional<qint64>(row_) : std::nullopt);
}

void FieldEditor::commit()
{
    if (!source_ || !editable_ || !source_->canEdit())
        return;
    // An edit belongs to the row and page it was typed for, never to what is shown now.
    if (!sameRowAndPage())
        return;
    // A preview is not the value, and a text the user did not change is not an edit.
    if (preview_ || filling_)
        return;
    const QString text = editor_->exactText();
    if (text == loadedText_)
        return;
    const std::optional<QString> current = source_->value(row_, column_.index);
    if (isNull_ && text.isEmpty())
        return;
    if (text == prettyJSON(jsonType(), current.value_or(QString())))
        return;
    const QPointer<GridSource> source = source_;
    const qint64 row = row_;
    const qint64 column = column_.index;
    if (!isJsonType(jsonType())) {
        source->setValue(text, row, column);
        return;
    }
    const std::optional<JsonValueText::Node> edited = JsonValueText::parse(text);
    if (!edited || !edited->isContainer()) {
        source->setValue(text, row, column);
        return;
    }
    // The compact form keeps every number, string and key as written: only white space goes.
    const QString compact = JsonValueText::compact(*edited);
    const std::optional<JsonValueText::Node> held = current ? JsonValueText::parse(*current) : std::nullopt;
    if (held && (isJsonb(jsonType()) ? JsonValueText::sameValue(*held, *edited) : JsonValueText::compact(*held) == compact))
        return;
    source->setValue(compact, row, column);
}

void FieldEditor::setNull()
{
    if (source_ && source_->canEdit() && row_ >= 0 && row_ < source_->rowCount())
        source_->setValue(std::nullopt, row_, column_.index);
}

#include "moc_FieldEditor.cpp"
