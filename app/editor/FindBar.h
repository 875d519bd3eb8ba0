#pragma once

#include <QList>
#include <QString>
#include <QTextEdit>
#include <QTimer>
#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QToolButton;
class SQLTextView;

// The find bar over the SQL editor: matches are found and marked as the user types, the
// count says which one is current, Return and F3 step forward, Shift with them back; the
// replace row replaces the current match or all of them, each as one undo step. Escape or
// "Færdig" hides the bar and gives the text back its focus with the current match selected.
//
// The search runs over the document's exact text, kept until the document changes, so a
// keystroke in the field costs one pass of indexOf; only the matches in view are marked.
class FindBar : public QWidget {
    Q_OBJECT
public:
    // `marks` receives the highlights to draw over the text (those in view, the current one
    // last); the editor merges them with its own.
    FindBar(SQLTextView* editor, std::function<void(const QList<QTextEdit::ExtraSelection>&)> marks,
            QWidget* parent = nullptr);

    // Shows the bar with the field focused; a selection on one line becomes the text sought.
    void open();
    // Shows the bar with the replace row too.
    void openReplace();
    // Hides the bar, removes the marks and focuses the text.
    void close();
    void findNext();
    void findPrevious();
    void replaceCurrent();
    void replaceAll();
    // The editor shows another document now: searches go to it.
    void followDocument();

    QLineEdit* searchField() const { return search_; }
    QLineEdit* replaceField() const { return replace_; }
    QToolButton* caseButton() const { return case_; }
    QToolButton* nextButton() const { return next_; }
    QToolButton* previousButton() const { return previous_; }
    QToolButton* replaceToggle() const { return replaceToggle_; }
    QToolButton* replaceButton() const { return replaceOne_; }
    QToolButton* replaceAllButton() const { return replaceAll_; }
    QLabel* countLabel() const { return count_; }
    const QList<qsizetype>& matches() const { return matches_; }
    // Index into matches() of the current match, -1 without one.
    qsizetype current() const { return current_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void search();
    void rescan();
    void setCurrent(qsizetype index);
    void showCount();
    void mark();
    void setReplaceShown(bool shown);
    void documentChanged(int from, int removed, int added);
    const QString& text();
    Qt::CaseSensitivity caseSensitivity() const;

    SQLTextView* editor_;
    QMetaObject::Connection documentWatch_;
    std::function<void(const QList<QTextEdit::ExtraSelection>&)> marks_;
    QLineEdit* search_;
    QToolButton* previous_;
    QToolButton* next_;
    QToolButton* case_;
    QLabel* count_;
    QToolButton* replaceToggle_;
    QToolButton* done_;
    QWidget* replaceRow_;
    QLineEdit* replace_;
    QToolButton* replaceOne_;
    QToolButton* replaceAll_;

    // The document's exact text while valid; rebuilt after the document changes.
    QString text_;
    bool textValid_ = false;
    QList<qsizetype> matches_;
    qsizetype needleLength_ = 0;
    qsizetype current_ = -1;
    // Where an incremental search starts: the caret when the bar opened or the user moved it.
    qsizetype anchor_ = 0;
    bool selecting_ = false;
    QTimer again_;
};
