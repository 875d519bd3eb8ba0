#pragma once

#include "workspace/ConnectPrompt.h"

#include <QPointer>
#include <QWidget>

class HostKeyCard;
class QCheckBox;
class QLineEdit;
class QPushButton;
class Workspace;

// The card that asks what the connect sequence needs: a secret, trust in a host key, or a
// file, folder or key to pick. Every answer goes to the workspace's connect sequence (a
// refused host key to the workspace, which ends the attempt); every other answer starts the
// connect again. It keeps only the typed secret and the toggle.
class PromptView : public QWidget {
    Q_OBJECT
public:
    PromptView(Workspace* workspace, const ConnectPrompt& prompt, QWidget* parent = nullptr);

    const ConnectPrompt& prompt() const { return prompt_; }
    QWidget* card() const { return card_; }
    // Secret entry only.
    QLineEdit* secretField() const { return secret_; }
    QCheckBox* saveToggle() const { return save_; }
    // The button Return presses (null for the host-key card, which has its own).
    QPushButton* primaryButton() const { return primary_; }
    QPushButton* secondaryButton() const { return secondary_; }
    HostKeyCard* hostKeyCard() const { return hostKey_; }

    void submit();

private:
    void buildSecretEntry();
    void buildHostKey();
    void buildFilePicker();
    // The prompt's message, when it has one, in the warning colour.
    void addMessage();
    void chooseFile();
    void grantFolder();
    void openReadOnly();
    void chooseKey();
    void restartConnect();
    QString sqliteFolder() const;

    QPointer<Workspace> workspace_;
    const ConnectPrompt prompt_;
    QWidget* card_ = nullptr;
    QLineEdit* secret_ = nullptr;
    QCheckBox* save_ = nullptr;
    QPushButton* primary_ = nullptr;
    QPushButton* secondary_ = nullptr;
    HostKeyCard* hostKey_ = nullptr;
};
