#include "editor/UncutLineLayout.h"

#include "editor/SQLEditorText.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextOption>

namespace {

// A line typed past twice the longest line is held in pieces again at the next key
// (SQLTextView::keepLineShort): only a line soft breaks cannot cut is held longer than this.
bool uncut(const QTextBlock& block)
{
    return block.length() - 1 > 3 * SQLEditorText::longestLine;
}

// Whether `block` is uncut; one that is keeps what its layout found between layouts (the
// caret, each paint and each mark would otherwise take the whole block apart again).
bool keepsLayout(const QTextBlock& block)
{
    if (!uncut(block))
        return false;
    block.layout()->setCacheEnabled(true);
    return true;
}

QTextOption::WrapMode wrapFor(bool active)
{
    return active ? QTextOption::WrapAnywhere : QTextOption::WrapAtWordBoundaryOrAnywhere;
}

// The document's option as `active` has it. A change lays every block out anew as it is next
// shown, so an option that is right already is left alone.
void setOption(QTextDocument* document, bool active)
{
    QTextOption option = document->defaultTextOption();
    const Qt::LayoutDirection direction = active ? Qt::LeftToRight : Qt::LayoutDirectionAuto;
    if (option.wrapMode() == wrapFor(active) && option.textDirection() == direction)
        return;
    option.setWrapMode(wrapFor(active));
    option.setTextDirection(direction);
    document->setDefaultTextOption(option);
}

}  // namespace

UncutLineLayout::UncutLineLayout(QPlainTextEdit& edit) : QObject(&edit), edit_(edit)
{
    recheck_.setSingleShot(true);
    recheck_.setInterval(0);
    connect(&recheck_, &QTimer::timeout, this, &UncutLineLayout::recheck);
}

bool UncutLineLayout::fit(QTextDocument* document)
{
    bool holds = false;
    for (QTextBlock block = document->firstBlock(); block.isValid(); block = block.next())
        holds = keepsLayout(block) || holds;
    setOption(document, holds);
    return holds;
}

void UncutLineLayout::follow(QTextDocument* document)
{
    disconnect(watch_);
    document_ = document;
    // Heard before the document's layout hears of the change, so a block that comes uncut is
    // never laid out the usual way.
    watch_ = connect(document, &QTextDocument::contentsChange, this, &UncutLineLayout::changed, Qt::DirectConnection);
    active_ = fit(document);
    // The view gives the document it takes its own wrap mode.
    edit_.setWordWrapMode(wrapFor(active_));
}

void UncutLineLayout::changed(int from, int removed, int added)
{
    bool holds = false;
    const int end = from + added;
    for (QTextBlock block = document_->findBlock(from); block.isValid() && block.position() <= end; block = block.next())
        holds = keepsLayout(block) || holds;
    if (holds && !active_)
        apply(true);
    else if (active_ && removed > 0)
        recheck_.start();
}

void UncutLineLayout::recheck()
{
    if (!active_ || !document_)
        return;
    for (QTextBlock block = document_->firstBlock(); block.isValid(); block = block.next()) {
        if (uncut(block))
            return;
    }
    apply(false);
}

void UncutLineLayout::apply(bool active)
{
    active_ = active;
    setOption(document_, active);
    edit_.setWordWrapMode(wrapFor(active));
}

#include "moc_UncutLineLayout.cpp"
