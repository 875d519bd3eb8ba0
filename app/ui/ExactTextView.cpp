#include "ui/ExactTextView.h"

#include <QMimeData>
#include <QTextCursor>

ExactTextView::ExactTextView(QWidget* parent)
    : QPlainTextEdit(parent)
{
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

void ExactTextView::setTexts(const QString& exact, const ShownText& shown)
{
    exact_ = exact;
    shown_ = shown;
    // The shown text breaks lines only at line feeds, so a document position is an index
    // into it.
    setPlainText(shown_.text());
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
