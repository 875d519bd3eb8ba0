#pragma once

#include <QPalette>
#include <QTextEdit>

// A read-only value under a name, shown whole over as many lines as it needs: a line breaks
// between words, or inside a word longer than a line (a hash, a token), so the value never
// widens what holds it. It can be selected and copied. The accessibility bus gets the name as
// its name and the shown text as its value and text, so a screen reader says both.
class ValueLabel : public QTextEdit {
    Q_OBJECT
public:
    explicit ValueLabel(QWidget* parent = nullptr);

    void setText(const QString& text);
    const QString& text() const { return text_; }
    // The palette's colour the text is drawn in.
    void setTextRole(QPalette::ColorRole role);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void changeEvent(QEvent* event) override;
    // Nothing scrolls inside: the wheel scrolls what holds the value.
    void wheelEvent(QWheelEvent* event) override;

private:
    QString text_;
    mutable int measuredWidth_ = -1;
    mutable int measuredHeight_ = 0;
};
