#pragma once

#include "connections/ConnectionConfig.h"
#include "connections/Keychain.h"
#include "engine/EngineCalls.h"
#include "engine/EngineConnection.h"
#include "engine/EngineError.h"
#include "workspace/ConnectOptions.h"
#include "workspace/ConnectPrompt.h"
#include "workspace/ConnectionState.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

// The steps from a connection record to an open engine connection: the secrets typed for it
// or kept in the keychain, the engine's options (key file and bookmarked files included), the
// engine's connect, and the prompts that stop it, with their answers. A window connects
// through one; the connection editor's Test runs one of its own. What follows a connect
// (catalog, saved tabs, or just the server's version) is the caller's.
// GUI thread only: the keychain, the disk and the engine are asked elsewhere, and their
// answers are used only while they belong to the newest attempt.
class ConnectSequence : public QObject {
    Q_OBJECT
public:
    // What the sequence reaches outside itself; the defaults are the real application's.
    struct Environment {
        EngineCalls engineCalls = EngineCalls::real();
        // Whether the process may write into a folder; null: the file system's own answer.
        std::function<bool(const QString& folder)> folderWritable;
        // Builds the engine's options, reading the files they need; null: ConnectOptions::build.
        std::function<ConnectOptions(const ConnectOptions::Inputs&)> buildOptions;
        // How long an attempt waits for those files (on a drive that does not answer) before it
        // fails: the engine's own connect time-out.
        std::chrono::milliseconds filesTimeout = std::chrono::seconds(15);
    };
    using FieldChange = std::function<void(ConnectionConfig&)>;
    // Keeps the field an answer to a prompt changed beyond this sequence (a window writes it
    // into the saved record). Empty: an answer changes this sequence's copy only.
    using FieldKeeper = std::function<void(const FieldChange& change)>;
    // How an attempt ended: needs (a prompt), failed, or connected; only when connected is
    // `connection` set, and it is the caller's from then on.
    using Ended = std::function<void(const ConnectionState& state, EngineConnection::Pointer connection)>;

    ConnectSequence(ConnectionConfig config, Environment environment, FieldKeeper keepFields,
                    QObject* parent = nullptr);
    ~ConnectSequence() override;

    // The record the sequence connects with; the answers below change it.
    const ConnectionConfig& config() const { return config_; }
    void setConfig(const ConnectionConfig& config);

    // Starts an attempt and abandons any earlier one. `ended` runs once, when the attempt
    // ends, unless it was abandoned first (abandon(), a newer start(), the sequence's end); a
    // connection an abandoned attempt still opens is closed.
    void start(Ended ended);
    // Abandons the running attempt and stops the access to files the attempts started.
    void abandon();
    // The newest attempt's number, raised by start() and abandon(): work begun for an attempt
    // goes on only while this is still its number.
    quint64 attempt() const { return attempt_; }

    // Turns an engine error into a prompt, forgetting the typed secret that failed.
    std::optional<ConnectPrompt> promptFor(const EngineError& error);

    // A secret for this sequence only: it goes neither into the keychain nor into the record.
    void useSecret(Keychain::Item item, const QString& value);
    // Answers to prompts; each is followed by start().
    // The typed secret, kept in the keychain when `save` once a connect has worked with it;
    // the database password's `save` is also the record's savePassword.
    void submitSecret(const QString& value, Keychain::Item item, bool save);
    void trustHostKey(const QString& fingerprint);
    void setSQLiteFile(const QString& path);
    void setSQLiteFolder(const QString& folderPath);
    // The grantSQLiteFolder prompt's other answer: read-only in this sequence's copy only.
    void openReadOnly();
    void setSSHKey(const QString& path);
    // The typed secret, if any (the keychain is read by start).
    std::optional<QString> sessionSecret(Keychain::Item item) const;
    const QStringList& accessedPaths() const { return accessedPaths_; }

signals:
    void configChanged();
    // A secret the user asked to save could not be kept in the keychain; it is still used
    // by this sequence.
    void secretNotSaved(const QString& message);

private:
    void readKeychain(quint64 attempt, ConnectOptions::Inputs inputs, std::vector<Keychain::Item> items);
    // Builds the options away from the GUI thread and goes on with them, or fails the attempt
    // when the files they need do not answer in time.
    void buildOptions(quint64 attempt, ConnectOptions::Inputs inputs);
    void useOptions(quint64 attempt, const ConnectOptions& built);
    void connectWithOptions(quint64 attempt, const QJsonObject& options);
    void end(const ConnectionState& state, EngineConnection::Pointer connection = nullptr);
    ConnectPrompt withKeychainNotice(ConnectPrompt prompt) const;
    // Drops a typed secret the server refused, and the wish to keep it.
    void forgetTyped(Keychain::Item item);
    // Saves the typed secrets the user asked to keep, now that a connect worked with them.
    void keepWorkedSecrets();
    // Writes the given fields into this sequence's copy and hands them to the keeper.
    void persistFields(const FieldChange& change);
    void stopAccess();

    Environment env_;
    FieldKeeper keepFields_;
    ConnectionConfig config_;
    std::map<Keychain::Item, QString> sessionPasswords_;
    // Typed secrets to go into the keychain once a connect has worked with them.
    std::set<Keychain::Item> keepWhenWorked_;
    QStringList accessedPaths_;

    // Raised by every start and abandon: an answer for an older attempt is stale.
    quint64 attempt_ = 0;
    // The attempt whose options are being built, if any.
    std::optional<quint64> building_;
    Ended ended_;
    // The secrets the last attempt sent (a refused one was "tried").
    std::set<Keychain::Item> sentSecrets_;
    // Why the keychain could not give a secret in the current attempt, for the prompt.
    std::map<Keychain::Item, QString> keychainFailures_;
};
