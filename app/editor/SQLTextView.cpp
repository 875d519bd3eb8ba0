#include "editor/SQLTextView.h"

#include "editor/CompletionPopup.h"
#include "editor/SqlCompletion.h"
#include "editor/SqlEditorText.h"
#include "editor/SqlColouring.h"
#include "editor/SqlHighlighter.h"
#include "base/BackgroundPool.h"
#include "base/MainThread.h"
#include "base/VisibleName.h"
#include "platform/Settings.h"
#include "ui/PlainTextEdit.h"

#include <QElapsedTimer>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMimeData>
#include <QPlainTextDocumentLayout>
#include <QTextBlock>
#include <QTextLayout>

#include <algorithm>
#include <memory>

SQLTextView::SQLTextView(Settings& settings, QWidget* parent) : QPlainTextEdit(parent), settings_(settings)
{
    setAccessibleName(tr("SQL"));
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(settings_.editorFontSize());
    setFont(font);
    document()->setDocumentMargin(10);
    setTabStopDistance(fontMetrics().horizontalAdvance(QLatin1Char(' ')) * 2);
    highlighter_ = new SqlHighlighter(document(), [this] { return settings_.editorFontSize(); });
    popup_ = new CompletionPopup(this);
    connect(popup_, &CompletionPopup::accepted, this, &SQLTextView::acceptCompletion);

    completionTimer_.setSingleShot(true);
    completionTimer_.setTimerType(Qt::PreciseTimer);
    completionTimer_.setInterval(SqlCompletion::pauseMs);
    connect(&completionTimer_, &QTimer::timeout, this, &SQLTextView::completeAfterPause);
    flashTimer_.setSingleShot(true);
    flashTimer_.setInterval(600);
    connect(&flashTimer_, &QTimer::timeout, this, [this] { setExtraSelections(findMarks_); });
    connect(document(), &QTextDocument::contentsChange, this, &SQLTextView::onContentsChange);
    connect(this, &QPlainTextEdit::textChanged, this, &SQLTextView::onTextChanged);
    connect(&settings_, &Settings::changed, this, [this](const QString& key) {
        if (key == QLatin1String(Settings::editorFontSizeKey))
            highlighter_->recolourAll();
    });
    // The caret is in the editor when its tab opens.
    QTimer::singleShot(0, this, [this] {
        if (window())
            setFocus(Qt::OtherFocusReason);
    });
}

SQLTextView::~SQLTextView() = default;

namespace {

// A long text's copy is made with room to type into, so the first keystrokes do not copy it.
qsizetype roomToType(qsizetype length)
{
    return length + std::max<qsizetype>(length / 8, 64 * 1024);
}

}  // namespace

void SQLTextView::setSqlText(const QString& text)
{
    // The text this view holds already (a document echoing it back): nothing to set. Nothing
    // of it is kept either: this view's own text stays its own.
    const QString& current = filling_ ? fillText_ : exact_;
    if (text.isSharedWith(current) || current == text)
        return;
    const bool wasFilling = std::exchange(filling_, false);
    ++fillGeneration_;
    builds_.next();
    fillText_ = QString();
    settingText_ = true;
    if (text.size() > fillAtOnce) {
        filling_ = true;
        fillText_ = text;
        fillAt_ = 0;
        setReadOnly(true);
        document()->setUndoRedoEnabled(false);
        setPlainText(QString());
        exact_ = QString();
        // Coloured (or not) as the whole text will be, not as the part already in.
        highlighter_->expectLength(text.size());
        settingText_ = false;
        if (text.size() >= SqlColouring::limit) {
            buildAside();
            return;
        }
        // This view's copy is made piece by piece beside the document's, not in one go at the
        // end (a long text's first touch of fresh memory costs), with room to type into.
        exact_.reserve(roomToType(text.size()));
        fillSome(fillGeneration_);
        return;
    }
    if (wasFilling) {
        document()->setUndoRedoEnabled(true);
        setReadOnly(false);
    }
    if (!SqlEditorText::needsStandIns(text)) {
        // setPlainText keeps every character but the ones that need a stand-in.
        setPlainText(text);
    } else {
        SqlEditorText::setText(document(), text);
        moveCursor(QTextCursor::Start);
    }
    // Only now: the part of a long text already in is never coloured on the way out.
    if (wasFilling)
        highlighter_->expectLength(0);
    settingText_ = false;
}

void SQLTextView::fillSome(quint64 generation)
{
    if (generation != fillGeneration_ || !filling_)
        return;
    const QString& text = fillText_;
    settingText_ = true;
    QElapsedTimer clock;
    clock.start();
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    while (fillAt_ < text.size() && clock.elapsed() < fillTurnMs) {
        qsizetype end = std::min(text.size(), fillAt_ + fillPiece);
        // Never between the two halves of a surrogate pair.
        if (end < text.size() && text[end - 1].isHighSurrogate())
            ++end;
        // One change per piece: the layout, the colouring and this view's copy of the text
        // hear of it once, not at every line.
        const QStringView piece = QStringView(text).sliced(fillAt_, end - fillAt_);
        cursor.beginEditBlock();
        SqlEditorText::insert(cursor, piece);
        cursor.endEditBlock();
        exact_.append(piece);
        fillAt_ = end;
    }
    settingText_ = false;
    if (fillAt_ < text.size()) {
        QTimer::singleShot(0, this, [this, generation] { fillSome(generation); });
        return;
    }
    endFill();
}

void SQLTextView::buildAside()
{
    // Filled in the view's own document, a few megabytes of text hold the window for tens of
    // milliseconds at a time however small the pieces: Qt's buffers inside the document grow
    // by copying all that is in. Made on a pool thread, the document comes with its text,
    // its layout and every block's (empty) line layout, which the view would otherwise make
    // all at once when it takes the document; it has no thread until the view pulls it in.
    const QTextDocument* current = document();
    BackgroundPool::run([text = fillText_, font = current->defaultFont(), option = current->defaultTextOption(),
                         margin = current->documentMargin(), receiver = MainThread::Receiver(this, builds_.next()),
                         this] {
        if (!receiver.alive())
            return;
        auto built = std::make_shared<std::unique_ptr<QTextDocument>>(std::make_unique<QTextDocument>());
        QTextDocument* doc = built->get();
        doc->setUndoRedoEnabled(false);
        doc->setDefaultFont(font);
        doc->setDefaultTextOption(option);
        doc->setDocumentMargin(margin);
        SqlEditorText::setText(doc, text);
        if (!receiver.alive())
            return;
        doc->setDocumentLayout(new QPlainTextDocumentLayout(doc));
        for (QTextBlock block = doc->firstBlock(); block.isValid(); block = block.next())
            block.layout();
        QString exact;
        exact.reserve(roomToType(text.size()));
        exact.append(text);
        doc->moveToThread(nullptr);
        // Handed over only while it is still this view's newest text.
        MainThread::post(receiver, [this, built, exact = std::move(exact)]() mutable {
            takeDocument(built->release(), std::move(exact));
        });
    });
}

void SQLTextView::takeDocument(QTextDocument* built, QString exact)
{
    built->moveToThread(thread());
    built->setParent(this);
    QTextDocument* old = document();
    // The view's first document is deleted by setDocument; one set here is this view's own.
    const bool ownOld = old->parent() == this;
    disconnect(old, &QTextDocument::contentsChange, this, &SQLTextView::onContentsChange);
    settingText_ = true;
    // Before the old document goes: the colouring lives as its child.
    highlighter_->follow(built);
    setDocument(built);
    connect(built, &QTextDocument::contentsChange, this, &SQLTextView::onContentsChange);
    if (ownOld)
        delete old;
    exact_ = std::move(exact);
    settingText_ = false;
    emit documentReplaced();
    endFill();
}

void SQLTextView::endFill()
{
    filling_ = false;
    fillText_ = QString();
    highlighter_->expectLength(0);
    document()->setUndoRedoEnabled(true);
    setReadOnly(false);
    moveCursor(QTextCursor::Start);
}

QString SQLTextView::sqlText() const
{
    return filling_ ? fillText_ : exact_;
}

void SQLTextView::onContentsChange(int from, int removed, int added)
{
    // A long text going in is read from what is being set; its copy is taken once at the end.
    if (filling_)
        return;
    // Qt may count the document's closing break in a change of the whole text: the counts
    // are held to the lengths before and after.
    const qsizetype length = document()->characterCount() - 1;
    const qsizetype before = exact_.size();
    const qsizetype gone = std::clamp<qsizetype>(removed, 0, std::max<qsizetype>(0, before - from));
    const qsizetype come = std::clamp<qsizetype>(added, 0, std::max<qsizetype>(0, length - from));
    if (from < 0 || from > before || before - gone + come != length || (from == 0 && come == length)) {
        exact_ = SqlEditorText::exactText(document());
        if (!settingText_)
            emit sqlTextReplaced(0, before, exact_);
        return;
    }
    const QString piece = SqlEditorText::exactText(document(), from, int(from + come));
    // New formats only (the colouring): the text is as it was.
    if (gone == come && QStringView(exact_).sliced(from, gone) == piece)
        return;
    exact_.replace(from, gone, piece);
    if (!settingText_)
        emit sqlTextReplaced(from, gone, piece);
}

void SQLTextView::setDialect(Dialect dialect)
{
    highlighter_->setDialect(dialect);
}

void SQLTextView::insertFromMimeData(const QMimeData* source)
{
    const QString text = PlainTextEdit::pastedText(source);
    if (text.isNull())
        return;
    insertAtCaret(text);
}

void SQLTextView::insertAtCaret(QStringView text)
{
    QTextCursor cursor = textCursor();
    cursor.beginEditBlock();
    SqlEditorText::insert(cursor, text);
    cursor.endEditBlock();
    setTextCursor(cursor);
    ensureCursorVisible();
}

QMimeData* SQLTextView::createMimeDataFromSelection() const
{
    const QTextCursor cursor = textCursor();
    auto* data = new QMimeData;
    data->setText(sqlText().mid(cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart()));
    return data;
}

void SQLTextView::onTextChanged()
{
    if (settingText_ || filling_)
        return;
    emit sqlTextEdited();
    scheduleCompletion(exact_);
}

void SQLTextView::scheduleCompletion(const QString& text)
{
    completionTimer_.stop();
    if (popup_->isVisible()) {
        // An open list follows the word being typed, and closes when nothing matches.
        complete();
        return;
    }
    if (!settings_.autocomplete())
        return;
    const QTextCursor cursor = textCursor();
    if (cursor.hasSelection())
        return;
    const qsizetype position = cursor.position();
    if (!SqlCompletion::opensAfterPause(text, position))
        return;
    completionCursor_ = position;
    completionTimer_.start();
}

void SQLTextView::completeAfterPause()
{
    const QTextCursor cursor = textCursor();
    if (cursor.hasSelection() || cursor.position() != completionCursor_ || window()->focusWidget() != this)
        return;
    complete();
}

void SQLTextView::complete()
{
    const QString text = sqlText();
    const qsizetype cursor = textCursor().selectionStart();
    const qsizetype start = SqlCompletion::partialWordStart(text, cursor);
    const QStringList candidates = SqlCompletion::candidates(
        text.mid(start, cursor - start), completionWords_ ? completionWords_() : QStringList());
    if (candidates.isEmpty()) {
        popup_->hide();
        return;
    }
    QTextCursor at = textCursor();
    at.setPosition(int(start));
    const QRect r = cursorRect(at);
    popup_->showCandidates(candidates, viewport()->mapToGlobal(r.bottomLeft()));
}

void SQLTextView::acceptCompletion(const QString& candidate)
{
    popup_->hide();
    if (candidate.isEmpty())
        return;
    QTextCursor cursor = textCursor();
    const qsizetype end = cursor.selectionStart();
    const qsizetype start = SqlCompletion::partialWordStart(sqlText(), end);
    cursor.setPosition(int(start));
    cursor.setPosition(int(end), QTextCursor::KeepAnchor);
    cursor.insertText(candidate);
    setTextCursor(cursor);
}

void SQLTextView::flash(qsizetype start, qsizetype length)
{
    QTextEdit::ExtraSelection selection;
    selection.cursor = textCursor();
    selection.cursor.setPosition(int(start));
    selection.cursor.setPosition(int(start + length), QTextCursor::KeepAnchor);
    selection.format.setBackground(QColor(0xff, 0xd6, 0x0a, 0x90));
    setExtraSelections(findMarks_ + QList<QTextEdit::ExtraSelection>{selection});
    flashTimer_.start();
}

void SQLTextView::setFindMarks(const QList<QTextEdit::ExtraSelection>& marks)
{
    findMarks_ = marks;
    if (!flashTimer_.isActive())
        setExtraSelections(findMarks_);
}

void SQLTextView::insertNewlineKeepingIndent()
{
    QTextCursor cursor = textCursor();
    const QTextBlock line = document()->findBlock(cursor.selectionStart());
    const QString text = line.text();
    qsizetype n = 0;
    while (n < text.size() && (text.at(n) == QLatin1Char(' ') || text.at(n) == QLatin1Char('\t')))
        ++n;
    cursor.insertText(QLatin1Char('\n') + text.left(n));
    setTextCursor(cursor);
    ensureCursorVisible();
}

bool SQLTextView::handlePopupKey(QKeyEvent* event)
{
    if (!popup_->isVisible())
        return false;
    switch (event->key()) {
    case Qt::Key_Up:
        popup_->moveSelection(-1);
        return true;
    case Qt::Key_Down:
        popup_->moveSelection(1);
        return true;
    case Qt::Key_Escape:
        popup_->hide();
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Tab:
        if (event->modifiers() & Qt::ControlModifier)
            return false;
        if (popup_->current().isEmpty()) {
            popup_->hide();
            return false;
        }
        acceptCompletion(popup_->current());
        return true;
    default:
        return false;
    }
}

void SQLTextView::keyPressEvent(QKeyEvent* event)
{
    // Text typed right after a stand-in must not take over its mark.
    if (!textCursor().hasSelection() && textCursor().charFormat().hasProperty(SqlEditorText::originalProperty)) {
        QTextCharFormat plain = textCursor().charFormat();
        plain.clearProperty(SqlEditorText::originalProperty);
        setCurrentCharFormat(plain);
    }
    const int key = event->key();
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    const bool isReturn = key == Qt::Key_Return || key == Qt::Key_Enter;
    if (isReturn && (mods & Qt::ControlModifier)) {
        popup_->hide();
        emit runRequested(mods & Qt::ShiftModifier);
        return;
    }
    if (handlePopupKey(event))
        return;
    if (key == Qt::Key_Space && mods == Qt::ControlModifier) {
        completionTimer_.stop();
        complete();
        return;
    }
    if (key == Qt::Key_Tab && mods == Qt::NoModifier) {
        textCursor().insertText(QStringLiteral("  "));
        ensureCursorVisible();
        return;
    }
    // Shift+Return too: a plain text view would insert a Unicode line separator there.
    if (isReturn && (mods & ~Qt::ShiftModifier) == Qt::NoModifier) {
        insertNewlineKeepingIndent();
        return;
    }
    // A direction control typed goes in as its stand-in, as a pasted one does.
    const QString typed = event->text();
    if (!isReadOnly() && std::any_of(typed.cbegin(), typed.cend(), [](QChar c) { return isReorderingControl(c.unicode()); })) {
        insertAtCaret(typed);
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void SQLTextView::focusOutEvent(QFocusEvent* event)
{
    popup_->hide();
    QPlainTextEdit::focusOutEvent(event);
}

#include "moc_SQLTextView.cpp"
