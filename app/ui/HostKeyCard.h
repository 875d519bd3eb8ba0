#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;

// The question whether to trust an SSH server's host key: a key never seen for the host,
// or one that differs from the key trusted before. It names the host and port and the
// fingerprint's hash so the user can compare. Return trusts only a new host's key; a
// changed key needs an explicit press of its button. Escape cancels in both.
class HostKeyCard : public QWidget {
    Q_OBJECT
public:
    HostKeyCard(const QString& host, qint64 port, const QString& fingerprint, bool changed, QWidget* parent = nullptr);

    bool changed() const { return changed_; }
    QString symbolName() const;
    QLabel* titleLabel() const { return title_; }
    QLabel* messageLabel() const { return message_; }
    QLabel* fingerprintLabel() const { return fingerprint_; }
    QLabel* originLabel() const { return origin_; }
    QPushButton* trustButton() const { return trust_; }
    QPushButton* cancelButton() const { return cancel_; }

signals:
    void trustRequested();
    void cancelRequested();

private:
    bool changed_;
    QLabel* title_ = nullptr;
    QLabel* message_ = nullptr;
    QLabel* origin_ = nullptr;
    QLabel* fingerprint_ = nullptr;
    QPushButton* trust_ = nullptr;
    QPushButton* cancel_ = nullptr;
};
