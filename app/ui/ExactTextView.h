#pragma once

#include "base/VisibleName.h"

#include <QPlainTextEdit>
#include <QTextOption>

#include <memory>

class QTextDocument;

// A read-only listing of a text from outside (SQL that will run, a table's DDL) shown with
// some of its characters as codes: a copy of a selection copies the characters the text
// itself holds there, never the codes or the view's own idea of the text.
class ExactTextView : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit ExactTextView(QWidget* parent = nullptr);

    // How this view lays out its text, for a document made off the GUI thread.
    struct TextLayout {
        QFont font;
        QTextOption option;
        qreal margin = 0;
    };
    TextLayout textLayout() const;
    // A document showing `shown` laid out as `layout` says, with every block's line layout
    // made; it may be made on any thread and belongs to none until a view takes it.
    static std::unique_ptr<QTextDocument> laidOut(const QString& shown, const TextLayout& layout);

    // `shown` is how `exact` is shown.
    void setTexts(const QString& exact, const ShownText& shown);
    // The same with `shown` already in `built` (made by laidOut), which the view takes.
    void setTexts(const QString& exact, const ShownText& shown, std::unique_ptr<QTextDocument> built);
    const QString& exactText() const { return exact_; }

protected:
    QMimeData* createMimeDataFromSelection() const override;

private:
    QString exact_;
    ShownText shown_;
};
