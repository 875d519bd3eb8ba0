#pragma once

#include <QString>
#include <QWidget>

class ExactTextView;
class QLabel;

// A message from a server, the engine or the system, in plain text. While it takes at most
// `lines` lines at `width` it is shown whole in `label`, as the caller made it. A longer one
// goes into a scrolling view of that height instead, in the label's font, colour and
// alignment, holding the message's beginning and end (messageExcerpt): a message of megabytes
// neither stretches its window nor stalls it. So does one holding a word longer than a line,
// which a label would cut: the view wraps it anywhere, as tall as its lines (up to `lines`).
// The view's text can be selected, and selecting all of it copies the whole message.
class MessageText : public QWidget {
    Q_OBJECT
public:
    MessageText(QLabel* label, int width, int lines, QWidget* parent = nullptr);

    void setMessage(const QString& message);
    const QString& message() const { return message_; }
    QLabel* label() const { return label_; }
    // The view while a long message is shown, null before one is.
    ExactTextView* view() const { return view_; }
    bool scrolls() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void changeEvent(QEvent* event) override;

private:
    // Sets `shown` on the label when it takes at most `lines_` lines at `width_`; whether it did.
    bool setLabelText(const QString& shown);
    int viewHeight(int lines) const;
    void styleView();

    QLabel* label_;
    ExactTextView* view_ = nullptr;
    int width_;
    int lines_;
    // How tall the view is: `lines_` lines, or a short message's own lines.
    int viewHeight_ = 0;
    QString message_;
};
