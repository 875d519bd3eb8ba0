#pragma once

#include <QWidget>

#include <functional>

class MessageText;
class QPushButton;

// Stands in place of a grid or a page whose load failed: a warning symbol, the error's text
// (plain, selectable; a long one scrolls inside the panel) and, when a retry is given, "Prøv igen".
class ErrorPanel : public QWidget {
    Q_OBJECT

public:
    explicit ErrorPanel(QWidget* parent = nullptr);
    ErrorPanel(const QString& message, std::function<void()> retry, QWidget* parent = nullptr);

    void setMessage(const QString& message);
    // The message as shown, whole.
    QString message() const;
    // An empty function hides the button.
    void setRetry(std::function<void()> retry);
    QPushButton* retryButton() const { return retryButton_; }

private:
    MessageText* message_;
    QPushButton* retryButton_;
    std::function<void()> retry_;
};
