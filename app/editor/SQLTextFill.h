#pragma once

#include "base/Generation.h"

#include <QString>
#include <QStringView>
#include <QTimer>

#include <functional>

class QPlainTextEdit;
class QTextCursor;
class QTextDocument;
class SQLHighlighter;

// How a long text goes into the SQL editor's document without holding the window: a piece
// per turn of the event loop, or, past the colouring limit, into a document made off the GUI
// thread that then takes the old one's place. The editor is read-only until it is all in. A
// text set replaces the whole; a text pasted (dropped, typed, committed, put in through the
// accessibility interface) replaces the selection as one step to undo, and the editor's exact
// text holds it whole from the start.
class SQLTextFill {
public:
    // Texts longer than atOnce, or holding more than a piece's stand-ins, are set a piece at a
    // time; pasted, dropped, typed or put in by an input method or the accessibility
    // interface, texts longer than a piece are. Each stand-in is an insertion of its own.
    static constexpr qsizetype atOnce = 256 * 1024;
    static constexpr qsizetype piece = 32 * 1024;
    static constexpr qsizetype standInsPerPiece = 4096;
    // How long one turn of the event loop fills before the window gets its turn.
    static constexpr int turnMs = 8;

    // What the fill fills: the editor, its exact text, the flag that tells its own changes of
    // the document from the user's, its colouring, and how it takes a document built aside
    // (with that document's exact text; it then ends the fill).
    struct Editor {
        QPlainTextEdit& edit;
        QString& exact;
        bool& settingText;
        SQLHighlighter* const& highlighter;
        std::function<void(QTextDocument* built, QString exact)> adopt;
    };

    explicit SQLTextFill(Editor editor);

    // A text is going in.
    bool active() const { return active_; }
    // A text set whole is going in: it, not the editor's exact text, is the editor's text.
    bool settingWhole() const { return active_ && !pasting_; }
    const QString& text() const { return text_; }

    // Whether `text` goes into the document at once: it is no longer than `length` and holds
    // no more stand-ins than a piece.
    static bool goesInAtOnce(QStringView text, qsizetype length);

    // Sets `text` in place of the whole, which is emptied first; the undo history goes.
    void set(const QString& text);
    // Puts `text` in place of the cursor's selection: the exact text at once, the document's
    // first piece now and the others from the next turn of the event loop on (goOn()).
    void paste(QTextCursor cursor, const QString& text);
    void goOn();
    // Lets what is going in go: nothing more of it goes in. Whether anything was going in.
    bool stop();
    // The editor holds the whole text: it takes edits again.
    void end();

private:
    void fillSome();
    void buildAside();

    Editor editor_;
    // The text going in (shared with whoever set it, until it is all in) and how much of it is
    // in the document. A paste goes in at `pasteAt_`.
    QString text_;
    bool active_ = false;
    bool pasting_ = false;
    qsizetype pasteAt_ = 0;
    qsizetype at_ = 0;
    // The next turn's filling: a timer, so that what else waits for the event loop (input,
    // painting, other timers) has its turn between two.
    QTimer turn_;
    // A document being made off the GUI thread for a text: a newer text makes it stop at its
    // next step and never be handed over.
    Generation builds_;
};
