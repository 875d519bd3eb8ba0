#include "editor/SQLTextFill.h"

#include "base/BackgroundPool.h"
#include "base/MainThread.h"
#include "editor/SQLColouring.h"
#include "editor/SQLEditorText.h"
#include "editor/SQLHighlighter.h"
#include "editor/UncutLineLayout.h"

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPlainTextDocumentLayout>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <utility>

namespace {

// A long text's copy is made with room to type into, so the first keystrokes do not copy it.
qsizetype roomToType(qsizetype length)
{
    return length + std::max<qsizetype>(length / 8, 64 * 1024);
}

// Where the piece of `text` that starts at `at` ends: after a piece's length or stand-ins,
// never between the halves of a pair.
qsizetype pieceEnd(QStringView text, qsizetype at)
{
    const qsizetype limit = std::min(text.size(), at + SQLTextFill::piece);
    qsizetype end = at, standIns = 0;
    while (end < limit && standIns < SQLTextFill::standInsPerPiece)
        standIns += SQLEditorText::heldAsStandIn(text[end++].unicode()) ? 1 : 0;
    if (end < text.size() && text[end - 1].isHighSurrogate())
        ++end;
    return end;
}

}  // namespace

SQLTextFill::SQLTextFill(Editor editor) : editor_(std::move(editor))
{
    turn_.setSingleShot(true);
    turn_.setInterval(0);
    QObject::connect(&turn_, &QTimer::timeout, &editor_.edit, [this] { fillSome(); });
}

bool SQLTextFill::goesInAtOnce(QStringView text, qsizetype length)
{
    if (text.size() > length)
        return false;
    qsizetype standIns = 0;
    for (QChar c : text) {
        if (SQLEditorText::heldAsStandIn(c.unicode()) && ++standIns > standInsPerPiece)
            return false;
    }
    return true;
}

bool SQLTextFill::stop()
{
    const bool was = std::exchange(active_, false);
    pasting_ = false;
    turn_.stop();
    builds_.next();
    text_ = QString();
    return was;
}

void SQLTextFill::set(const QString& text)
{
    active_ = true;
    text_ = text;
    at_ = 0;
    editor_.edit.setReadOnly(true);
    editor_.edit.document()->setUndoRedoEnabled(false);
    editor_.edit.setPlainText(QString());
    editor_.exact = QString();
    // Coloured (or not) as the whole text will be, not as the part already in.
    editor_.highlighter->expectLength(text.size());
    editor_.settingText = false;
    if (text.size() >= SQLColouring::limit) {
        buildAside();
        return;
    }
    // The editor's copy is made piece by piece beside the document's, not in one go at the end
    // (a long text's first touch of fresh memory costs), with room to type into.
    editor_.exact.reserve(roomToType(text.size()));
    fillSome();
}

void SQLTextFill::paste(QTextCursor cursor, const QString& text)
{
    // The editor's exact text (what runs and is saved) holds the whole text at once; the
    // document takes it a piece per turn, read-only meanwhile. The first piece with what it
    // replaces is the edit the later pieces join.
    const qsizetype from = cursor.selectionStart(), removed = cursor.selectionEnd() - from;
    active_ = true;
    pasting_ = true;
    pasteAt_ = from;
    text_ = text;
    editor_.edit.setReadOnly(true);
    editor_.exact.replace(from, removed, text);
    editor_.highlighter->expectLength(editor_.exact.size());
    at_ = pieceEnd(text_, 0);
    cursor.beginEditBlock();
    SQLEditorText::insert(cursor, QStringView(text_).first(at_));
    cursor.endEditBlock();
}

void SQLTextFill::goOn()
{
    turn_.start();
}

void SQLTextFill::fillSome()
{
    if (!active_)
        return;
    const QString& text = text_;
    editor_.settingText = true;
    QElapsedTimer clock;
    clock.start();
    QTextCursor cursor(editor_.edit.document());
    if (pasting_)
        cursor.setPosition(int(pasteAt_ + at_));
    else
        cursor.movePosition(QTextCursor::End);
    while (at_ < text.size() && clock.elapsed() < SQLTextFill::turnMs) {
        const qsizetype end = pieceEnd(text, at_);
        // One change per piece: the layout, the colouring and the editor's copy of the text
        // hear of it once, not at every line. A paste's pieces are one step to undo.
        const QStringView piece = QStringView(text).sliced(at_, end - at_);
        if (pasting_)
            cursor.joinPreviousEditBlock();
        else
            cursor.beginEditBlock();
        SQLEditorText::insert(cursor, piece);
        cursor.endEditBlock();
        if (!pasting_)
            editor_.exact.append(piece);
        at_ = end;
    }
    editor_.settingText = false;
    if (at_ < text.size()) {
        goOn();
        return;
    }
    end();
}

void SQLTextFill::buildAside()
{
    // Filled in the editor's own document, a few megabytes of text hold the window for tens of
    // milliseconds at a time however small the pieces: Qt's buffers inside the document grow
    // by copying all that is in. Made on a pool thread, the document comes with its text,
    // its layout and every block's (empty) line layout, which the editor would otherwise make
    // all at once when it takes the document; it has no thread until the editor pulls it in.
    const QTextDocument* current = editor_.edit.document();
    BackgroundPool::run([text = text_, font = current->defaultFont(), option = current->defaultTextOption(),
                         margin = current->documentMargin(), receiver = MainThread::Receiver(&editor_.edit, builds_.next()),
                         this] {
        if (!receiver.alive())
            return;
        auto built = std::make_shared<std::unique_ptr<QTextDocument>>(std::make_unique<QTextDocument>());
        QTextDocument* doc = built->get();
        doc->setUndoRedoEnabled(false);
        doc->setDefaultFont(font);
        doc->setDefaultTextOption(option);
        doc->setDocumentMargin(margin);
        SQLEditorText::setText(doc, text);
        if (!receiver.alive())
            return;
        // Set for the lines it holds before anything is laid out.
        UncutLineLayout::fit(doc);
        doc->setDocumentLayout(new QPlainTextDocumentLayout(doc));
        for (QTextBlock block = doc->firstBlock(); block.isValid(); block = block.next())
            block.layout();
        QString exact;
        exact.reserve(roomToType(text.size()));
        exact.append(text);
        doc->moveToThread(nullptr);
        // Handed over only while it is still the editor's newest text.
        MainThread::post(receiver, [this, built, exact = std::move(exact)]() mutable {
            editor_.adopt(built->release(), std::move(exact));
        });
    });
}

void SQLTextFill::end()
{
    const bool pasted = std::exchange(pasting_, false);
    const qsizetype pastedEnd = pasteAt_ + text_.size();
    active_ = false;
    text_ = QString();
    editor_.highlighter->expectLength(0);
    editor_.edit.setReadOnly(false);
    if (pasted) {
        QTextCursor cursor = editor_.edit.textCursor();
        cursor.setPosition(int(pastedEnd));
        editor_.edit.setTextCursor(cursor);
        editor_.edit.ensureCursorVisible();
        return;
    }
    editor_.edit.document()->setUndoRedoEnabled(true);
    editor_.edit.moveCursor(QTextCursor::Start);
}
