#pragma once

#include "engine/Dialect.h"

#include <QPlainTextEdit>
#include <QTextEdit>
#include <QPointer>
#include <QTimer>

#include <functional>

class CompletionPopup;
class Settings;
class SqlHighlighter;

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
    // The text is kept exactly (see SqlEditorText).
    void setSqlText(const QString& text);
    // The text exactly as typed, pasted or set: what runs, is saved and is recorded.
    QString sqlText() const;
    // The server whose token rules colour the text.
    void setDialect(Dialect dialect);
    // The completion words (object and column names), asked each time a list is built.
    void setCompletionWords(std::function<QStringList()> words) { completionWords_ = std::move(words); }

    SqlHighlighter* highlighter() const { return highlighter_; }
    CompletionPopup* completionPopup() const { return popup_; }
    bool completionPending() const { return completionTimer_.isActive(); }
    // Opens the completion list for the word before the caret (what Ctrl+Space does).
    void complete();
    // Briefly highlights a stretch of the text.
    void flash(qsizetype start, qsizetype length);
    // The find bar's marks, drawn under a flash.
    void setFindMarks(const QList<QTextEdit::ExtraSelection>& marks);

signals:
    // true: run the whole text; false: the selection or the current statement.
    void runRequested(bool wholeText);
    // The user changed the text (not emitted for setSqlText).
    void sqlTextEdited(const QString& text);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;
    QMimeData* createMimeDataFromSelection() const override;

private:
    void onTextChanged();
    void scheduleCompletion(const QString& text);
    void completeAfterPause();
    void acceptCompletion(const QString& candidate);
    void insertNewlineKeepingIndent();
    bool handlePopupKey(QKeyEvent* event);

    Settings& settings_;
    SqlHighlighter* highlighter_ = nullptr;
    CompletionPopup* popup_ = nullptr;
    std::function<QStringList()> completionWords_;
    QTimer completionTimer_;
    QTimer flashTimer_;
    QList<QTextEdit::ExtraSelection> findMarks_;
    qsizetype completionCursor_ = -1;
    bool settingText_ = false;
    // The exact text as last reported or set, shared with whoever received it.
    QString lastText_;
};
