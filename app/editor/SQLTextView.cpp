#include "editor/SQLTextView.h"

#include "editor/AccessibleSQLText.h"
#include "editor/CompletionPopup.h"
#include "editor/SQLCompletion.h"
#include "editor/SQLEditorText.h"
#include "editor/SQLHighlighter.h"
#include "editor/UncutLineLayout.h"
#include "base/VisibleName.h"
#include "platform/Settings.h"
#include "ui/PlainTextEdit.h"

#include <QFontDatabase>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QTextBlock>
#include <QTextLayout>

#include <algorithm>
#include <utility>

namespace {

QAccessibleInterface* accessibleText(const QString& className, QObject* object)
{
    if (className != QLatin1String("SQLTextView") || !object || !object->isWidgetType())
        return nullptr;
    auto* view = static_cast<SQLTextView*>(object);
    return new AccessibleSQLText(
        view, [view] { return view->sqlText(); },
        [view](int from, int to, const QString& text) { view->replaceText(from, to, text); });
}

}  // namespace

SQLTextView::SQLTextView(Settings& settings, QWidget* parent)
    : QPlainTextEdit(parent),
      settings_(settings),
      fill_({*this, exact_, settingText_, highlighter_,
             [this](QTextDocument* built, QString exact) { takeDocument(built, std::move(exact)); }})
{
    static const bool accessible = (QAccessible::installFactory(accessibleText), true);
    Q_UNUSED(accessible);
    setAccessibleName(tr("SQL"));
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(settings_.editorFontSize());
    setFont(font);
    document()->setDocumentMargin(10);
    setTabStopDistance(fontMetrics().horizontalAdvance(QLatin1Char(' ')) * 2);
    highlighter_ = new SQLHighlighter(document(), [this] { return settings_.editorFontSize(); });
    uncut_ = new UncutLineLayout(*this);
    uncut_->follow(document());
    popup_ = new CompletionPopup(this);
    connect(popup_, &CompletionPopup::accepted, this, &SQLTextView::acceptCompletion);

    completionTimer_.setSingleShot(true);
    completionTimer_.setTimerType(Qt::PreciseTimer);
    completionTimer_.setInterval(SQLCompletion::pauseMs);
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

void SQLTextView::setSqlText(const QString& text)
{
    // The text this view holds already (a document echoing it back): nothing to set. Nothing
    // of it is kept either: this view's own text stays its own.
    const QString& current = fill_.settingWhole() ? fill_.text() : exact_;
    if (text.isSharedWith(current) || current == text)
        return;
    const bool wasFilling = fill_.stop();
    settingText_ = true;
    // Qt gives the whole new text the caret's format: never that of a stand-in or a soft break.
    setCurrentCharFormat(QTextCharFormat());
    if (!SQLTextFill::goesInAtOnce(text, SQLTextFill::atOnce)) {
        fill_.set(text);
        return;
    }
    if (wasFilling) {
        document()->setUndoRedoEnabled(true);
        setReadOnly(false);
    }
    if (!SQLEditorText::needsStandIns(text)) {
        // setPlainText keeps every character but the ones that need a stand-in.
        setPlainText(text);
    } else {
        SQLEditorText::setText(document(), text);
        moveCursor(QTextCursor::Start);
    }
    // Only now: the part of a long text already in is never coloured on the way out.
    if (wasFilling)
        highlighter_->expectLength(0);
    settingText_ = false;
}

QString SQLTextView::sqlText() const
{
    return fill_.settingWhole() ? fill_.text() : exact_;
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
    uncut_->follow(built);
    setDocument(built);
    connect(built, &QTextDocument::contentsChange, this, &SQLTextView::onContentsChange);
    if (ownOld)
        delete old;
    exact_ = std::move(exact);
    settingText_ = false;
    emit documentReplaced();
    fill_.end();
}

void SQLTextView::replaceText(qsizetype from, qsizetype to, const QString& text)
{
    if (isReadOnly())
        return;
    const int length = document()->characterCount() - 1;
    QTextCursor cursor = textCursor();
    cursor.setPosition(int(std::clamp<qsizetype>(from, 0, length)));
    cursor.setPosition(int(std::clamp<qsizetype>(to, 0, length)), QTextCursor::KeepAnchor);
    setTextCursor(cursor);
    insertAtCaret(text);
}

void SQLTextView::onContentsChange(int from, int removed, int added)
{
    // A long text going in is read from what is being set; its copy is taken once at the end.
    if (fill_.active())
        return;
    // Qt may count the document's closing break in a change of the whole text: the counts
    // are held to the lengths before and after.
    const qsizetype length = document()->characterCount() - 1;
    const qsizetype before = exact_.size();
    const qsizetype gone = std::clamp<qsizetype>(removed, 0, std::max<qsizetype>(0, before - from));
    const qsizetype come = std::clamp<qsizetype>(added, 0, std::max<qsizetype>(0, length - from));
    if (from < 0 || from > before || before - gone + come != length || (from == 0 && come == length)) {
        exact_ = SQLEditorText::exactText(document());
        if (!settingText_)
            emit sqlTextReplaced(0, before, exact_);
        return;
    }
    const QString piece = SQLEditorText::exactText(document(), from, int(from + come));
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
    if (isReadOnly())
        return;
    const QString text = PlainTextEdit::pastedText(source);
    if (text.isNull())
        return;
    if (dropping_ && text.size() > SQLTextFill::piece) {
        dropped_ = text;
        return;
    }
    insertAtCaret(text);
}

void SQLTextView::dropEvent(QDropEvent* event)
{
    // Qt's drop is one edit that moves a dragged selection and puts the dropped text in; a
    // long text goes in after it, once this view's copy of the text has heard of that edit.
    dropping_ = true;
    QPlainTextEdit::dropEvent(event);
    dropping_ = false;
    if (!dropped_.isNull())
        insertAtCaret(std::exchange(dropped_, QString()));
}

void SQLTextView::insertAtCaret(const QString& text)
{
    QTextCursor cursor = textCursor();
    if (!SQLTextFill::goesInAtOnce(text, SQLTextFill::piece)) {
        const qsizetype from = cursor.selectionStart(), removed = cursor.selectionEnd() - from;
        fill_.paste(cursor, text);
        emit sqlTextReplaced(from, removed, text);
        emit sqlTextEdited();
        fill_.goOn();
        return;
    }
    cursor.beginEditBlock();
    SQLEditorText::insert(cursor, text);
    cursor.endEditBlock();
    setTextCursor(cursor);
    ensureCursorVisible();
}

bool SQLTextView::goesInAsPaste(QStringView text)
{
    return text.size() > SQLTextFill::piece || SQLEditorText::needsStandIns(text);
}

void SQLTextView::keepLineShort()
{
    const QTextBlock block = textCursor().block();
    if (fill_.active() || block.length() - 1 <= 2 * SQLEditorText::longestLine)
        return;
    QTextCursor cursor(block);
    cursor.joinPreviousEditBlock();
    SQLEditorText::shortenLine(block);
    cursor.endEditBlock();
}

void SQLTextView::paintEvent(QPaintEvent* event)
{
    QPlainTextEdit::paintEvent(event);
    drawSoftBreaks(event->rect());
}

void SQLTextView::drawSoftBreaks(const QRect& area)
{
    QPainter painter(viewport());
    const QPointF offset = contentOffset();
    const QTextCursor caret = textCursor();
    const QFont font = document()->defaultFont();
    // A line that goes on from the block above is marked in the margin, so its start does not
    // read as a line of its own.
    QFont markFont = font;
    markFont.setPointSizeF(font.pointSizeF() * 0.7);
    const QString mark(QChar(u'\u21B3'));
    for (QTextBlock block = firstVisibleBlock(); block.isValid(); block = block.next()) {
        const QRectF box = blockBoundingGeometry(block).translated(offset);
        if (box.top() > area.bottom())
            break;
        const QTextLayout* layout = block.layout();
        if (!block.isVisible() || !layout || layout->lineCount() == 0)
            continue;
        if (SQLEditorText::softBreakAfter(block.previous())) {
            const QTextLine first = layout->lineAt(0);
            painter.setFont(markFont);
            painter.setPen(palette().color(QPalette::PlaceholderText));
            const qreal width = QFontMetricsF(markFont).horizontalAdvance(mark);
            painter.drawText(QPointF(box.left() + std::max<qreal>(0, (first.x() - width) / 2), box.top() + first.y() + first.ascent()),
                             mark);
        }
        const char16_t c = SQLEditorText::softBreakAfter(block);
        if (!c)
            continue;
        // Drawn where the block's text ends, in the colour of the last character before it that
        // is not a direction control's stand-in: a stand-in's colour marks the stand-in alone.
        const int end = block.length() - 1;
        const QString text = block.text();
        int last = end - 1;
        while (last >= 0 && text.at(last) == QChar(SQLEditorText::directionStandIn))
            --last;
        QColor colour = palette().color(QPalette::Text);
        for (const QTextLayout::FormatRange& r : layout->formats()) {
            if (r.start <= last && last < r.start + r.length && r.format.hasProperty(QTextFormat::ForegroundBrush))
                colour = r.format.foreground().color();
        }
        const QTextLine line = layout->lineAt(layout->lineCount() - 1);
        const QString shown(QChar(SQLEditorText::shownAs(c)));
        const QRectF cell(box.left() + line.cursorToX(end), box.top() + line.y(),
                          QFontMetricsF(font).horizontalAdvance(shown), line.height());
        const qsizetype at = block.position() + end;
        if (caret.selectionStart() <= at && at < caret.selectionEnd()) {
            painter.fillRect(cell, palette().highlight());
            colour = palette().color(QPalette::HighlightedText);
        }
        painter.setFont(font);
        painter.setPen(colour);
        painter.drawText(QPointF(cell.left(), cell.top() + line.ascent()), shown);
    }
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
    if (settingText_ || fill_.active())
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
    if (!SQLCompletion::opensAfterPause(text, position))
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
    const qsizetype start = SQLCompletion::partialWordStart(text, cursor);
    const QStringList candidates = SQLCompletion::candidates(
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
    const qsizetype start = SQLCompletion::partialWordStart(sqlText(), end);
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

std::pair<qsizetype, qsizetype> SQLTextView::shownRange() const
{
    const QPointF offset = contentOffset();
    const qreal bottom = viewport()->height();
    qsizetype from = -1, to = 0;
    for (QTextBlock block = firstVisibleBlock(); block.isValid(); block = block.next()) {
        const QRectF box = blockBoundingGeometry(block).translated(offset);
        if (box.top() >= bottom)
            break;
        const QTextLayout* layout = block.layout();
        if (!block.isVisible() || !layout)
            continue;
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            const qreal top = box.top() + line.y();
            if (top + line.height() <= 0)
                continue;
            if (top >= bottom)
                break;
            if (from < 0)
                from = block.position() + line.textStart();
            to = block.position() + line.textStart() + line.textLength();
        }
    }
    return {std::max<qsizetype>(from, 0), to};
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
    // Text typed right after a stand-in or a soft break must not take over its mark.
    const QTextCharFormat current = textCursor().charFormat();
    if (!textCursor().hasSelection()
        && (current.hasProperty(SQLEditorText::originalProperty) || current.hasProperty(SQLEditorText::softBreakProperty))) {
        QTextCharFormat plain = current;
        plain.clearProperty(SQLEditorText::originalProperty);
        plain.clearProperty(SQLEditorText::softBreakProperty);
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
    // A direction control typed goes in as its stand-in, as a pasted one does; so does text
    // that Qt would type in whole where it needs stand-ins or is long.
    const QString typed = event->text();
    const bool typesText = !typed.isEmpty() && (typed.front().isPrint() || typed.front().isHighSurrogate());
    if (!isReadOnly()
        && (std::any_of(typed.cbegin(), typed.cend(), [](QChar c) { return isReorderingControl(c.unicode()); })
            || (typesText && goesInAsPaste(typed)))) {
        insertAtCaret(typed);
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
    keepLineShort();
}

void SQLTextView::inputMethodEvent(QInputMethodEvent* event)
{
    const QString commit = event->commitString();
    if (isReadOnly() || !goesInAsPaste(commit)) {
        QPlainTextEdit::inputMethodEvent(event);
        keepLineShort();
        return;
    }
    // The committed text goes in as a paste does, in place of the selection or of what the
    // input method names; the composition after it is Qt's to show.
    QTextCursor cursor = textCursor();
    if (!cursor.hasSelection() && (event->replacementStart() != 0 || event->replacementLength() > 0)) {
        const int length = document()->characterCount() - 1;
        const int from = std::clamp(cursor.position() + event->replacementStart(), 0, length);
        cursor.setPosition(from);
        cursor.setPosition(std::clamp(from + event->replacementLength(), 0, length), QTextCursor::KeepAnchor);
        setTextCursor(cursor);
    }
    insertAtCaret(commit);
    QInputMethodEvent composition(event->preeditString(), event->attributes());
    QPlainTextEdit::inputMethodEvent(&composition);
    event->accept();
}

void SQLTextView::focusOutEvent(QFocusEvent* event)
{
    popup_->hide();
    QPlainTextEdit::focusOutEvent(event);
}

#include "moc_SQLTextView.cpp"
