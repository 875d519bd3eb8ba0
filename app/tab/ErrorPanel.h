#pragma once

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

// Stands in place of a grid or a page whose load failed: a warning symbol, the error's text
// (plain, selectable) and, when a retry is given, "Prøv igen".
class ErrorPanel : public QWidget {
    Q_OBJECT

public:
    explicit ErrorPanel(QWidget* parent = nullptr);
    ErrorPanel(const QString& message, std::function<void()> retry, QWidget* parent = nullptr);

    void setMessage(const QString& message);
    QString message() const;
    // An empty function hides the button.
    void setRetry(std::function<void()> retry);
    QPushButton* retryButton() const { return retryButton_; }

private:
    QLabel* message_;
    QPushButton* retryButton_;
    std::function<void()> retry_;
};
