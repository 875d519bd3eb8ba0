#pragma once

#include "editor/SQLColouring.h"

#include <QPointer>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>

#include <functional>
#include <string>
#include <vector>

// Colours an SQL document line by line on the server's own token rules. Each block keeps
// where the lexer stands at its end (in a comment, string, quoted name or dollar quote) as
// its block state, so after an edit Qt recolours from the edited block only until a block
// ends in the same state as before: a keystroke costs about one line, however long the
// script. A text past the colouring limit is not coloured at all: the highlighter then lets go
// of the document, so its blocks cost nothing as they come and go.
class SQLHighlighter final : public QSyntaxHighlighter {
    Q_OBJECT
public:
    // `fontSize` is read at every pass (the "editorFontSize" setting, 13 when unset).
    SQLHighlighter(QTextDocument* document, std::function<double()> fontSize);

    // The coloured stretches of the whole document as it is drawn; empty when it is too long
    // to colour (for tests: this lexes the whole text).
    QList<SQLColourSpan> spans() const;
    // The document's exact text (see SQLEditorText), read now.
    QString text() const;
    // The dialect whose token rules colour the text; recolours when it changes.
    void setDialect(Dialect dialect);
    Dialect dialect() const { return dialect_; }
    // Colours every block again (after the font size or the palette changed).
    void recolourAll();
    // While a text of `length` characters goes into the document piece by piece, it is
    // coloured (or not) as that whole text will be; 0 ends that.
    void expectLength(qsizetype length);
    // Colours `document` from now on (the view's new one), as its child.
    void follow(QTextDocument* document);

protected:
    void highlightBlock(const QString& text) override;

private:
    void onContentsChange(int from, int removed, int added);
    bool colourable() const;
    void buildFormats();
    // A direction control's stand-in (the block's `text`, whose exact text is `exact`) is
    // drawn in the warning colour on a tint of it, so it is seen as more than a character.
    void markDirectionControls(const QString& text, const QString& exact);
    SQLColouring::LineState stateOf(int blockState) const;
    int blockStateOf(const SQLColouring::LineState& state);

    QPointer<QTextDocument> document_;
    std::function<double()> fontSize_;
    double formatsSize_ = -1;
    Dialect dialect_ = Dialect::postgres;
    QTextCharFormat base_;
    QTextCharFormat formats_[5];
    QTextCharFormat directionMark_;
    bool colouring_ = true;
    qsizetype expectedLength_ = 0;
    // The dollar-quote delimiters block states refer to, by index.
    std::vector<std::u16string> tags_;
    QList<SQLColourSpan> lineSpans_;
};
