#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

class QPlainTextEdit;
class QTextDocument;

// How the SQL editor sets its lines while its document holds a line that soft breaks do not
// cut (characters outside the Basic Multilingual Plane alone, see SQLEditorText), held as one
// block longer than three times the longest line. Qt lays a block out whole: in such a block
// its word wrap goes over the rest of a run without a break opportunity at every wrapped line,
// and every caret position it places reads the whole block to find which way the line runs,
// so a line of 200,000 such characters held the window for seconds at a paste, an undo or a
// key, and the find bar's marks on it for many more. While one is in the document, every line
// wraps at the edge of the view (inside a word too) and runs left to right, and such a block
// keeps its layout's work between layouts; once the last one is gone, lines wrap at words and
// take their direction from their text again.
class UncutLineLayout : public QObject {
    Q_OBJECT

public:
    explicit UncutLineLayout(QPlainTextEdit& edit);

    // Sets lines for `document` from now on. Called before the view takes it, so that none of
    // its blocks is laid out the usual way first.
    void follow(QTextDocument* document);
    // Whether the lines are set for an uncut line now.
    bool active() const { return active_; }
    // Sets the lines of `document` for what it holds, on whatever thread owns it (a document
    // made aside, before any view has it); whether it holds an uncut line.
    static bool fit(QTextDocument* document);

private:
    void changed(int from, int removed, int added);
    void recheck();
    void apply(bool active);

    QPlainTextEdit& edit_;
    QPointer<QTextDocument> document_;
    QMetaObject::Connection watch_;
    bool active_ = false;
    // After an edit that removed text: whether an uncut line is still there, looked for once
    // the edits of the turn are done.
    QTimer recheck_;
};
