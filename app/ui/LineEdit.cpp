/*
 * Raises QLineEdit's maximum length to the largest int, for this class's own fields and for any
 * field passed in; null is skipped.
 */
#include "ui/LineEdit.h"

#include <limits>

LineEdit::LineEdit(QWidget* parent) : QLineEdit(parent)
{
    keepWholeText(this);
}

void LineEdit::keepWholeText(QLineEdit* field)
{
    if (field)
        field->setMaxLength(std::numeric_limits<int>::max());
}

#include "moc_LineEdit.cpp"
