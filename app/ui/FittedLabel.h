#pragma once

#include <QLabel>
#include <QString>

// Plain text on at most a given number of lines, broken (anywhere a word is too long, as in
// paths and addresses) and shortened with "…" for the width the label is given, not the width
// it would ask for: it asks for none (its layout and maximum width decide) and is fitted again
// whenever its width or font changes, at any scale. text() is what it shows.
class FittedLabel : public QLabel {
    Q_OBJECT
public:
    explicit FittedLabel(QWidget* parent = nullptr);

    // The whole text, shown on at most `lines` lines.
    void setFittedText(const QString& text, int lines);
    const QString& fittedText() const { return whole_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void fit();

    QString whole_;
    int lines_ = 1;
};
