#include "ui/ExactTextView.h"

#include <QMimeData>
#include <QPlainTextDocumentLayout>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

ExactTextView::ExactTextView(QWidget* parent)
    : QPlainTextEdit(parent)
{
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

ExactTextView::TextLayout ExactTextView::textLayout() const
{
    const QTextDocument* current = document();
    return {current->defaultFont(), current->defaultTextOption(), current->documentMargin()};
}

std::unique_ptr<QTextDocument> ExactTextView::laidOut(const QString& shown, const TextLayout& layout)
{
    auto document = std::make_unique<QTextDocument>();
    document->setUndoRedoEnabled(false);
    document->setDefaultFont(layout.font);
    document->setDefaultTextOption(layout.option);
    document->setDocumentMargin(layout.margin);
    document->setPlainText(shown);
    // Made here, each block's line layout is not made all at once on the GUI thread when a
    // view takes the document.
    document->setDocumentLayout(new QPlainTextDocumentLayout(document.get()));
    for (QTextBlock block = document->firstBlock(); block.isValid(); block = block.next())
        block.layout();
    document->moveToThread(nullptr);
    return document;
}

void ExactTextView::setTexts(const QString& exact, const ShownText& shown)
{
    exact_ = exact;
    shown_ = shown;
    // The shown text breaks lines only at line feeds, so a document position is an index
    // into it.
    setPlainText(shown_.text());
}

void ExactTextView::setTexts(const QString& exact, const ShownText& shown, std::unique_ptr<QTextDocument> built)
{
    exact_ = exact;
    shown_ = shown;
    built->moveToThread(thread());
    built->setParent(this);
    QTextDocument* old = document();
    // The view's first document is deleted by setDocument; one set here is the view's child.
    const bool ownOld = old->parent() == this;
    setDocument(built.release());
    if (ownOld)
        delete old;
}

QMimeData* ExactTextView::createMimeDataFromSelection() const
{
    const QTextCursor cursor = textCursor();
    const auto [first, end] = shown_.originalSpan(cursor.selectionStart(), cursor.selectionEnd());
    auto* data = new QMimeData;
    data->setText(exact_.mid(first, end - first));
    return data;
}

#include "moc_ExactTextView.cpp"
