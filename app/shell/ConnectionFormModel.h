#pragma once

#include "connections/ConnectionConfig.h"
#include "connections/ConnectionStore.h"
#include "connections/Keychain.h"
#include "workspace/ConnectSequence.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <map>
#include <optional>

// The connection editor's state and rules, without widgets: a working copy of one record and
// its three secrets, the save condition, the connection test (a connect sequence of its own
// that writes nothing) and saving, which reports failure instead of closing.
// GUI thread only.
class ConnectionFormModel : public QObject {
    Q_OBJECT
public:
    struct TestState {
        enum class Kind { ok,
                          failed,
                          idle,
                          testing };
        Kind kind = Kind::idle;
        QString message;
        static TestState ok(QString m) { return {Kind::ok, std::move(m)}; }
        static TestState failed(QString m) { return {Kind::failed, std::move(m)}; }
        static TestState idle() { return {}; }
        static TestState testing() { return {Kind::testing, {}}; }
        bool operator==(const TestState&) const = default;
    };
    struct HostKeyItem {
        QString fingerprint;
        bool changed = false;
        bool operator==(const HostKeyItem&) const = default;
    };

    // The group picker's "Ny gruppe…" entry; never stored in a record.
    static const QUuid& newGroupSentinel();

    ConnectionFormModel(ConnectionConfig config, bool isNew, ConnectionStore& store, QObject* parent = nullptr);

    // What the test's connect sequence reaches (tests replace the engine calls).
    void setTestEnvironment(ConnectSequence::Environment environment);

    bool isNew() const { return isNew_; }
    ConnectionStore& store() const { return store_; }
    const ConnectionConfig& config() const { return config_; }
    // Edits without a rule of their own (name, host, paths, toggles, …).
    void setConfig(const ConnectionConfig& config);
    // A user's choice: the colour follows the new environment.
    void setEnvironment(ConnectionEnvironment environment);
    void setColor(ConnectionColor color);
    // The sentinel clears the group and asks for a new group's name.
    void setGroupID(const std::optional<QUuid>& id);
    void setKind(DatabaseKind kind);
    // A trusted host key belongs to the host and port it was trusted for: editing them keeps
    // it, and saving another host or port than the saved one forgets it.
    void setSSHHost(const QString& host);
    void setSSHPort(qint64 port);
    void forgetHostKey();

    QString secret(Keychain::Item item) const;
    // Typed by the user; a keychain answer that arrives later never overwrites it.
    void setSecret(Keychain::Item item, const QString& value);
    bool secretsLoaded() const { return pendingReads_ == 0; }

    QString namePrompt() const;
    bool canSave() const;

    const TestState& testState() const { return testState_; }
    const std::optional<HostKeyItem>& hostKeyPrompt() const { return hostKeyPrompt_; }
    void clearHostKeyPrompt();
    void testConnection();
    void trustHostKey(const QString& fingerprint);

    bool showNewGroup() const { return showNewGroup_; }
    const QString& newGroupName() const { return newGroupName_; }
    void setNewGroupName(const QString& name) { newGroupName_ = name; }
    void createGroup();
    void cancelNewGroup();

    // Writes the secrets, then the record; answers with saved() (after secretNotSaved() when
    // the keychain refused a secret) or saveFailed(). Waits for the keychain's first answers
    // so a secret not yet read is never deleted.
    void save(bool connect);
    bool saving() const { return saving_; }

signals:
    void configChanged();
    void secretsChanged();
    void testStateChanged();
    void hostKeyPromptChanged();
    void showNewGroupChanged();
    void savingChanged();
    void saved(const ConnectionConfig& record, bool connect);
    void saveFailed(const QString& message);
    // The record was saved but the keychain refused a secret: one line saying which and why.
    void secretNotSaved(const QString& message);
    // connections.json could not be written, so the new group was not made.
    void groupNotCreated(const QString& message);

private:
    void readSecret(Keychain::Item item);
    void setTestState(const TestState& state);
    void setShowNewGroup(bool show);
    void finishTest(ConnectSequence* test, const ConnectionState& state, const std::optional<QString>& version,
                    bool skippedStartupSQL);
    void startSave(bool connect);
    void saveSecrets(ConnectionConfig record, bool connect, std::vector<Keychain::Item> items);
    void storeRecord(const ConnectionConfig& record, bool connect);
    void setSaving(bool saving);

    ConnectionConfig config_;
    bool isNew_;
    ConnectionStore& store_;
    ConnectSequence::Environment testEnvironment_;
    // The test in progress; a newer one replaces it, and its answers are then dropped.
    QPointer<ConnectSequence> test_;
    std::map<Keychain::Item, QString> secrets_;
    // Items whose value is known: read from the keychain or typed. Saving leaves the others.
    std::map<Keychain::Item, bool> known_;
    // Held by the keychain when the form opened: a secret cleared since is tested as cleared.
    std::map<Keychain::Item, bool> kept_;
    int pendingReads_ = 0;
    std::optional<bool> pendingSave_;
    // The first secret the keychain refused during the save in progress.
    std::optional<QString> secretRefusal_;
    TestState testState_;
    std::optional<HostKeyItem> hostKeyPrompt_;
    bool showNewGroup_ = false;
    QString newGroupName_;
    bool saving_ = false;
};
