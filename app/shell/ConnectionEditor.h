/*
 * Declares the fixed-size, window-modal sheet that edits one ConnectionConfig through the
 * ConnectionFormModel that model() returns. The constructor receives the record, a flag for
 * whether it is new, the store, and an OnSave callback that takes the record and whether to
 * connect after saving. The file pickers are std::function values held in fields, and callers can
 * swap them after construction. Public accessors expose the buttons, the sections and the
 * transient sheets.
 */
#pragma once

#include "connections/ConnectionConfig.h"
#include "shell/ConnectionFormModel.h"
#include "ui/FittedLabel.h"

#include <QDialog>
#include <QPointer>

#include <functional>
#include <optional>

class ColorSwatch;
class ConnectionBadge;
class ElidedLabel;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QFormLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

// The sheet where a connection is made or edited, tested and saved: a window-modal dialog
// of fixed size over the connections window. Its rules live in ConnectionFormModel; this is
// the form around them.
class ConnectionEditor : public QDialog {
    Q_OBJECT
public:
    // Asks for a file; `startFolder` is where the dialog opens. Absent when cancelled.
    using FilePicker = std::function<std::optional<QString>(QWidget* parent, const QString& startFolder)>;
    using OnSave = std::function<void(const ConnectionConfig& record, bool connect)>;

    // The model built from these same arguments reads the keychain asynchronously when isNew is
    // false. A save requested before the last read returns is held, then started once that read
    // returns.
    ConnectionEditor(const ConnectionConfig& config, bool isNew, ConnectionStore& store, OnSave onSave,
                     QWidget* parent = nullptr);

    // Dereferences model_ without a check, so model_ must be set before this is called.
    ConnectionFormModel& model() const { return *model_; }
    // Replaces the stored picker. A picker that returns std::nullopt means the user cancelled.
    void setKeyPicker(FilePicker picker) { keyPicker_ = std::move(picker); }
    void setDatabasePicker(FilePicker picker) { databasePicker_ = std::move(picker); }
    void setNewDatabasePicker(FilePicker picker) { newDatabasePicker_ = std::move(picker); }

    // Where the key picker opens: the folder of the chosen key, else .ssh in the real home.
    QString keyStartFolder() const;

    void pickSSHKey();
    void pickSQLiteFile();
    void createSQLiteFile();

    QPushButton* cancelButton() const { return cancel_; }
    // The model's test sends only the secrets that were typed or found in the keychain. It stores
    // no record and writes no keychain item. For a production record with non-blank startup SQL,
    // the test leaves that SQL out and says so in the outcome.
    QPushButton* testButton() const { return test_; }
    // The model's save is ignored while a save is running. It emits saved(record, connect) only
    // after store_.upsert succeeds.
    QPushButton* saveButton() const { return save_; }
    QPushButton* saveAndConnectButton() const { return saveConnect_; }
    FittedLabel* statusLabel() const { return status_; }
    QGroupBox* serverSection() const { return server_; }
    QGroupBox* sshSection() const { return ssh_; }
    QGroupBox* fileSection() const { return file_; }
    QLabel* sshFooter() const { return sshFooter_; }
    // The model's trustHostKey stores the fingerprint, clears the prompt, and runs the test again.
    QDialog* hostKeySheet() const { return hostKeySheet_; }
    // Picking newGroupSentinel in the group list clears groupID and asks for this alert. An empty
    // name then creates no group.
    QDialog* newGroupAlert() const { return newGroupAlert_; }
    QMessageBox* failureAlert() const { return failureAlert_; }

private:
    void build();
    QGroupBox* buildGeneral();
    QGroupBox* buildServer();
    QGroupBox* buildSSH();
    QGroupBox* buildFile();
    QGroupBox* buildAdvanced();
    void refresh();
    void refreshSecrets();
    void refreshStatus();
    void refreshGroups();
    void showHostKeyPrompt();
    void showNewGroup();
    // The model reports store and group failures as text, through saveFailed and groupNotCreated.
    void showFailure(const QString& title, const QString& message);
    void chooseDatabaseFile(const QString& path);
    void edit(const std::function<void(ConnectionConfig&)>& change);

    ConnectionFormModel* model_;
    OnSave onSave_;
    FilePicker keyPicker_;
    FilePicker databasePicker_;
    FilePicker newDatabasePicker_;
    bool refreshing_ = false;

    ConnectionBadge* badge_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* kindName_ = nullptr;
    QButtonGroup* kinds_ = nullptr;
    QLineEdit* name_ = nullptr;
    QComboBox* environment_ = nullptr;
    QList<ColorSwatch*> swatches_;
    QComboBox* group_ = nullptr;
    QGroupBox* server_ = nullptr;
    QLineEdit* host_ = nullptr;
    QLineEdit* port_ = nullptr;
    QLabel* portNote_ = nullptr;
    QFormLayout* serverForm_ = nullptr;
    QLineEdit* user_ = nullptr;
    QLineEdit* password_ = nullptr;
    QCheckBox* savePassword_ = nullptr;
    QLineEdit* database_ = nullptr;
    QComboBox* sslMode_ = nullptr;
    QGroupBox* ssh_ = nullptr;
    QFormLayout* sshForm_ = nullptr;
    QCheckBox* useSSH_ = nullptr;
    QLineEdit* sshHost_ = nullptr;
    QLineEdit* sshPort_ = nullptr;
    QLabel* sshPortNote_ = nullptr;
    QLineEdit* sshUser_ = nullptr;
    QButtonGroup* sshAuth_ = nullptr;
    QWidget* sshAuthRow_ = nullptr;
    QWidget* keyRow_ = nullptr;
    ElidedLabel* keyPath_ = nullptr;
    QLineEdit* passphrase_ = nullptr;
    QLineEdit* sshPassword_ = nullptr;
    QWidget* hostKeyRow_ = nullptr;
    ElidedLabel* hostKey_ = nullptr;
    QLabel* sshFooter_ = nullptr;
    QGroupBox* file_ = nullptr;
    ElidedLabel* sqlitePath_ = nullptr;
    QCheckBox* readOnly_ = nullptr;
    QPlainTextEdit* startupSQL_ = nullptr;
    QProgressBar* spinner_ = nullptr;
    FittedLabel* status_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* test_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* saveConnect_ = nullptr;
    // QPointer resets to null when its dialog is destroyed, so these accessors return null after a
    // sheet has been deleted.
    QPointer<QDialog> hostKeySheet_;
    QPointer<QDialog> newGroupAlert_;
    QPointer<QMessageBox> failureAlert_;
};
