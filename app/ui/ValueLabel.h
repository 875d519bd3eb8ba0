#pragma once

#include <QLabel>

// A read-only value under a name: the accessibility bus gets the name as the label's name
// and the shown text as its value and text, so a screen reader says both. A plain QLabel
// with a name set hands out the name alone, and the value never reaches the bus.
class ValueLabel : public QLabel {
    Q_OBJECT
public:
    explicit ValueLabel(QWidget* parent = nullptr);
};
