#pragma once

#include "editor/SqlColouring.h"

#include <QSyntaxHighlighter>
#include <QTextCharFormat>

#include <functional>

// Colours an SQL document from one pass of the colouring expression over its whole text.
// After an edit it recomputes the spans, compares them with the previous ones and lets Qt
// reformat only the blocks whose colours changed, so a keystroke in a long script costs about
// one expression pass.
class SqlHighlighter final : public QSyntaxHighlighter {
    Q_OBJECT
public:
    // `fontSize` is read at every pass (the "editorFontSize" setting, 13 when unset).
    SqlHighlighter(QTextDocument* document, std::function<double()> fontSize);

    const QList<SqlColourSpan>& spans() const { return spans_; }
    // The document's plain text as of the last edit (shared, not copied).
    const QString& text() const { return text_; }
    // Colours every block again (after the font size or the palette changed).
    void recolourAll();
    // The format of a span's colour at the current size, as the editor draws it.
    QTextCharFormat formatFor(SqlColour colour) const;
    QTextCharFormat baseFormat() const;

protected:
    void highlightBlock(const QString& text) override;

private:
    void onContentsChange(int from, int removed, int added);
    // Whether a change notice is only Qt applying formats: the text in its range is unchanged.
    bool isFormatOnly(int from, int removed, int added) const;
    void recompute();
    void buildFormats();

    std::function<double()> fontSize_;
    double formatsSize_ = -1;
    QTextCharFormat base_;
    QTextCharFormat formats_[5];
    QString text_;
    QList<SqlColourSpan> spans_;
    bool stale_ = true;
    // Blocks that start before this position are reformatted even when their own state did
    // not change, so a change that reaches past the edited blocks is drawn in full.
    qsizetype dirtyEnd_ = 0;
};
