#pragma once

#include <QAccessibleWidget>

#include <QString>

#include <functional>

class QPlainTextEdit;

// What assistive technology reads and edits in the SQL editor (SQLTextView). Qt's own interface for a plain
// text edit puts inserted text straight into the document: a direction control would go in raw
// and reorder what is shown, a long line would be laid out whole. Here the text read is the
// editor's exact text (positions are the document's), and every edit goes in as a paste does.
class AccessibleSQLText final : public QAccessibleWidget,
                                public QAccessibleTextInterface,
                                public QAccessibleEditableTextInterface {
public:
    // The editor's exact text, and how an edit goes in (from, to, the text put there).
    using ExactText = std::function<QString()>;
    using Replace = std::function<void(int from, int to, const QString& text)>;

    AccessibleSQLText(QPlainTextEdit* editor, ExactText exactText, Replace replace);

    void* interface_cast(QAccessible::InterfaceType type) override;
    QAccessible::State state() const override;
    QString text(QAccessible::Text t) const override;

    void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint& point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int* startOffset, int* endOffset) const override;

    void deleteText(int startOffset, int endOffset) override;
    void insertText(int offset, const QString& text) override;
    void replaceText(int startOffset, int endOffset, const QString& text) override;

private:
    QPlainTextEdit* view() const;
    void select(int from, int to);

    const ExactText exactText_;
    const Replace replace_;
};
