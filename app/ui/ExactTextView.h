#pragma once

#include "engine/VisibleName.h"

#include <QPlainTextEdit>

// A read-only listing of a text from outside (SQL that will run, a table's DDL) shown with
// some of its characters as codes: a copy of a selection copies the characters the text
// itself holds there, never the codes or the view's own idea of the text.
class ExactTextView : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit ExactTextView(QWidget* parent = nullptr);

    // `shown` is how `exact` is shown.
    void setTexts(const QString& exact, const ShownText& shown);
    const QString& exactText() const { return exact_; }

protected:
    QMimeData* createMimeDataFromSelection() const override;

private:
    QString exact_;
    ShownText shown_;
};
