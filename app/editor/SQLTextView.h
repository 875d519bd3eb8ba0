#pragma once

#include "editor/SQLTextFill.h"
#include "engine/Dialect.h"

#include <QPlainTextEdit>
#include <QTextEdit>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <utility>

class CompletionPopup;
class Settings;
class SQLHighlighter;
class UncutLineLayout;

// The SQL editor's text view: coloured as the user types, Ctrl+Return runs the current
// statement or the selection and Ctrl+Shift+Return the whole text, Tab inserts two spaces,
// Return keeps the line's indentation, and a pause after a word (or Ctrl+Space) offers
// completions.
class SQLTextView final : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit SQLTextView(Settings& settings, QWidget* parent = nullptr);
    ~SQLTextView() override;

    // Replaces the text only when it differs, so caret, selection and undo stay put otherwise.
    // The text is kept exactly (see SQLEditorText). A long text goes in a piece per turn of
    // the event loop, or, past the colouring limit, into a document made off the GUI thread
    // that then takes the old one's place, so the window keeps answering; the editor is
    // read-only until it is all in.
    void setSqlText(const QString& text);
    // The text exactly as typed, pasted or set: what runs, is saved and is recorded (while a
    // long text goes in, all of it).
    QString sqlText() const;
    // Puts `text` in place of from … to as a paste does (what the accessibility interface's
    // edits do): one step to undo, stand-ins, a long text a piece per turn of the event loop
    // with the editor read-only meanwhile. Nothing while the editor is read-only.
    void replaceText(qsizetype from, qsizetype to, const QString& text);
    // A long text is still going in (see SQLTextFill).
    bool filling() const { return fill_.active(); }
    // The server whose token rules colour the text.
    void setDialect(Dialect dialect);
    // The completion words (object and column names), asked each time a list is built.
    void setCompletionWords(std::function<QStringList()> words) { completionWords_ = std::move(words); }

    SQLHighlighter* highlighter() const { return highlighter_; }
    CompletionPopup* completionPopup() const { return popup_; }
    bool completionPending() const { return completionTimer_.isActive(); }
    // Opens the completion list for the word before the caret (what Ctrl+Space does).
    void complete();
    // Briefly highlights a stretch of the text.
    void flash(qsizetype start, qsizetype length);
    // The find bar's marks, drawn under a flash.
    void setFindMarks(const QList<QTextEdit::ExtraSelection>& marks);
    // The positions shown: from the start of the first line in view to the end of the last
    // (lines, not blocks: one block may hold a whole screen and more).
    std::pair<qsizetype, qsizetype> shownRange() const;
    UncutLineLayout* uncutLineLayout() const { return uncut_; }

signals:
    // true: run the whole text; false: the selection or the current statement.
    void runRequested(bool wholeText);
    // The user changed the text: `removed` characters at `from` became `added`. Applied in
    // order to the text before, they give sqlText(). Not emitted for setSqlText.
    void sqlTextReplaced(qsizetype from, qsizetype removed, QStringView added);
    // The user changed the text (after its sqlTextReplaced; not emitted for setSqlText).
    void sqlTextEdited();
    // document() is another document now (a long text went in); the old one is gone.
    void documentReplaced();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;
    QMimeData* createMimeDataFromSelection() const override;

private:
    void onTextChanged();
    void onContentsChange(int from, int removed, int added);
    // Makes `built` (no thread, no parent) this view's document.
    void takeDocument(QTextDocument* built, QString exact);
    void scheduleCompletion(const QString& text);
    void completeAfterPause();
    void acceptCompletion(const QString& candidate);
    void insertNewlineKeepingIndent();
    // Puts `text` in place of the selection as one edit, its stand-ins and line breaks as the
    // editor keeps them, and keeps the caret after it in view. A text longer than a piece goes
    // in a piece per turn of the event loop, joined into that one edit.
    void insertAtCaret(const QString& text);
    // Whether text typed or committed by an input method goes in as a paste does: Qt's own
    // insertion keeps no stand-in and lays a long line out whole.
    static bool goesInAsPaste(QStringView text);
    // Holds the caret's line in pieces when edits made it too long to lay out quickly.
    void keepLineShort();
    // Draws what the soft breaks in view stand for, at the ends of their blocks.
    void drawSoftBreaks(const QRect& area);
    bool handlePopupKey(QKeyEvent* event);

    Settings& settings_;
    SQLHighlighter* highlighter_ = nullptr;
    UncutLineLayout* uncut_ = nullptr;
    CompletionPopup* popup_ = nullptr;
    std::function<QStringList()> completionWords_;
    QTimer completionTimer_;
    QTimer flashTimer_;
    QList<QTextEdit::ExtraSelection> findMarks_;
    qsizetype completionCursor_ = -1;
    bool settingText_ = false;
    // The document's exact text, kept up to date edit by edit: reading it whole at every
    // keystroke would cost a pass over a long script each time. This view is its only owner
    // (no one keeps what sqlText() gives), so an edit changes it in place: a copy shared with
    // anyone would have the next keystroke copy the whole text.
    QString exact_;
    // A long text going in.
    SQLTextFill fill_;
    // A long text dropped: it goes in once Qt's own drop (which moves a dragged selection) is done.
    bool dropping_ = false;
    QString dropped_;
};
