#pragma once

#include <QLineEdit>

// A one-line text field that keeps all of what it is given and what is typed or pasted into
// it. QLineEdit's own fields cut their text at 32,767 characters without a word, so a long
// value, name, filter, URL or password would be changed just by passing through one.
class LineEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit LineEdit(QWidget* parent = nullptr);

    // Lifts the cut from a line edit made elsewhere (a dialog's own field).
    static void keepWholeText(QLineEdit* field);
};
