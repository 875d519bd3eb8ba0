/*
 * Runs one connect attempt at a time as a chain of callbacks on the GUI thread. start() gathers
 * the typed secrets, readKeychain() reads the missing ones one after another, and buildOptions()
 * builds the engine options on a detached thread under a time-out. useOptions() then ends the
 * attempt with a prompt or a failure, or passes the options to connectWithOptions(). Each callback
 * carries the attempt number it was begun for and drops its result once attempt_ has moved on.
 * Answers to prompts change config_ or sessionPasswords_ for the next start(), and a typed secret
 * reaches the keychain only after a connect has worked with it.
 */
#include "workspace/ConnectSequence.h"

#include "base/MainThread.h"
#include "platform/AppPaths.h"
#include "platform/Bookmark.h"

#include <QJsonObject>
#include <QTimer>

#include <thread>
#include <utility>

namespace {

using Item = Keychain::Item;

}  // namespace

ConnectSequence::ConnectSequence(ConnectionConfig config, Environment environment, FieldKeeper keepFields,
                                 QObject* parent)
    : QObject(parent), env_(std::move(environment)), keepFields_(std::move(keepFields)), config_(std::move(config))
{
}

ConnectSequence::~ConnectSequence()
{
    // Access that any attempt started to bookmarked files ends with the sequence, even when no one
    // called abandon().
    stopAccess();
}

void ConnectSequence::setConfig(const ConnectionConfig& config)
{
    // An equal record emits nothing, so openReadOnly() on a record that is already read-only
    // redraws no listener.
    if (config == config_)
        return;
    config_ = config;
    emit configChanged();
}

void ConnectSequence::start(Ended ended)
{
    // Raising the number first makes every callback still pending from an earlier attempt stale;
    // the earlier ended_ is replaced without being called.
    const quint64 attempt = ++attempt_;
    ended_ = std::move(ended);
    // Reasons from an earlier attempt would otherwise show on this attempt's prompts.
    keychainFailures_.clear();

    ConnectOptions::Inputs inputs;
    inputs.config = config_;
    inputs.sandboxed = AppPaths::isSandboxed();
    inputs.homeDirectory = AppPaths::realHomeDirectory();
    inputs.folderWritable = env_.folderWritable;
    // Typed secrets win over the keychain. Example: with the database password typed and a
    // passphrase also needed, only the passphrase is read from the keychain.
    for (const auto& [item, value] : sessionPasswords_)
        inputs.secrets[item] = value;
    std::vector<Item> fromKeychain;
    for (Item item : ConnectOptions::neededSecrets(config_))
        if (!inputs.secrets.count(item))
            fromKeychain.push_back(item);
    readKeychain(attempt, std::move(inputs), std::move(fromKeychain));
}

void ConnectSequence::abandon()
{
    ++attempt_;
    ended_ = nullptr;
    stopAccess();
}

void ConnectSequence::end(const ConnectionState& state, EngineConnection::Pointer connection)
{
    // Taken first: the caller may start the next attempt from inside its answer.
    const Ended ended = std::exchange(ended_, nullptr);
    if (ended)
        ended(state, std::move(connection));
}

// Reads the secrets this sequence has not been told, one after the other, then builds the
// options. A keychain that cannot be asked counts as holding nothing: the prompt asks.
void ConnectSequence::readKeychain(quint64 attempt, ConnectOptions::Inputs inputs, std::vector<Item> items)
{
    // A read answered after a newer start() or abandon() stops the chain here, so its secrets
    // never reach the options.
    if (attempt != attempt_)
        return;
    if (!items.empty()) {
        // Each read's callback calls readKeychain() again with the rest of the items, so the reads
        // run one after another. The inputs travel through the callback and come back with the
        // secret added.
        const Item item = items.back();
        items.pop_back();
        const QUuid id = inputs.config.id;
        Keychain::read(id, item, MainThread::Receiver(this),
                       [this, attempt, inputs = std::move(inputs), items = std::move(items), item](SecretOutcome outcome) mutable {
                           // An item that is neither found nor failed stays absent, and build()
                           // then asks for it. A failure's reason is recorded only for the current
                           // attempt.
                           if (outcome.status == SecretStatus::found)
                               inputs.secrets[item] = outcome.secret;
                           else if (outcome.failed() && attempt == attempt_)
                               keychainFailures_[item] = Keychain::notReadText(item, outcome);
                           readKeychain(attempt, std::move(inputs), std::move(items));
                       });
        return;
    }
    buildOptions(attempt, std::move(inputs));
}

// The files the options need (the key, the SQLite file and its folder) may lie on a drive that
// does not answer, where even looking at them waits: they are read on a thread of their own,
// never one that query runs, saves and sorts share, and the attempt gives up on them in time.
void ConnectSequence::buildOptions(quint64 attempt, ConnectOptions::Inputs inputs)
{
    // Marks which attempt the timer may fail; useOptions() clears it, so a timer that fires after
    // the options arrived does nothing.
    building_ = attempt;
    MainThread::Receiver receiver(this);
    auto build = env_.buildOptions ? env_.buildOptions : &ConnectOptions::build;
    // The thread is detached, so a build stuck on a drive is never waited for. Its result is
    // posted back to this object's thread, where useOptions() drops it if the attempt has moved
    // on.
    std::thread([this, receiver, attempt, inputs = std::move(inputs), build = std::move(build)] {
        ConnectOptions built = build(inputs);
        MainThread::post(receiver, [this, attempt, built = std::move(built)] { useOptions(attempt, built); });
    }).detach();
    // With the default 15 s time-out this fires after 15000 ms. It fails the attempt only while
    // that attempt is current and still building.
    QTimer::singleShot(env_.filesTimeout, this, [this, attempt] {
        if (attempt != attempt_ || building_ != attempt)
            return;
        // Abandoned: whatever the files give later is dropped.
        ++attempt_;
        building_.reset();
        end(ConnectionState::failed(
            tr("Filerne, forbindelsen bruger (SSH-nøglen eller databasefilen), svarede ikke inden for %1 sekunder. Drevet, "
               "de ligger på, svarer måske ikke.")
                .arg(std::chrono::duration_cast<std::chrono::seconds>(env_.filesTimeout).count())));
    });
}

void ConnectSequence::useOptions(quint64 attempt, const ConnectOptions& built)
{
    // A stale result has no attempt to own its file access, so that access is stopped at once and
    // the rest is dropped.
    if (attempt != attempt_) {
        for (const QString& path : built.accessedPaths)
            Bookmark::stopAccess(path);
        return;
    }
    building_.reset();
    // Appended, not replaced: access from earlier attempts stays open until stopAccess().
    accessedPaths_.append(built.accessedPaths);
    // Recorded before the branches so that promptFor() and keepWorkedSecrets() know what this
    // attempt sent.
    sentSecrets_ = built.sentSecrets;
    if (built.prompt) {
        end(ConnectionState::needs(withKeychainNotice(*built.prompt)));
        return;
    }
    if (built.failure) {
        end(ConnectionState::failed(*built.failure));
        return;
    }
    // Relies on build() setting options whenever it sets neither a prompt nor a failure.
    connectWithOptions(attempt, *built.options);
}

void ConnectSequence::connectWithOptions(quint64 attempt, const QJsonObject& options)
{
    EngineConnection::connect(
        options, dialectOf(config_.kind), uuidText(config_.id), this,
        [this, attempt](Expected<EngineConnection::Pointer, EngineError> outcome) {
            if (attempt != attempt_) {
                // Abandoned meanwhile: this connection is nobody's.
                if (outcome.has_value())
                    outcome.value()->close();
                return;
            }
            if (outcome.has_value()) {
                // Secrets are saved only here, on success, and before the caller hears of it.
                keepWorkedSecrets();
                end(ConnectionState::connected(), outcome.value());
                return;
            }
            // An error with no prompt ends as a failure carrying the engine's message.
            const std::optional<ConnectPrompt> prompt = promptFor(outcome.error());
            end(prompt ? ConnectionState::needs(withKeychainNotice(*prompt))
                       : ConnectionState::failed(outcome.error().message));
        },
        env_.engineCalls);
}

std::optional<ConnectPrompt> ConnectSequence::promptFor(const EngineError& error)
{
    // What a failure is, its message says at the start: one of megabytes from a server is not
    // lowered and searched whole on the GUI thread.
    const QString lower = QStringView(error.message).left(4096).toString().toLower();
    // The checks run in order and the first match wins. A host-key error without a fingerprint has
    // nothing to show, so it becomes a plain failure; changed is true only for a mismatch.
    if (error.code == QLatin1String("HOSTKEY_UNKNOWN") || error.code == QLatin1String("HOSTKEY_MISMATCH")) {
        if (!error.fingerprint)
            return std::nullopt;
        return ConnectPrompt::trustHostKey(*error.fingerprint, error.code == QLatin1String("HOSTKEY_MISMATCH"));
    }
    if (error.code == QLatin1String("SSH_KEY_PASSPHRASE"))
        return ConnectPrompt::passphrase();
    // A key error mentioning decrypt or passphrase means the given passphrase was wrong: the typed
    // one is dropped and asked for again with a note.
    if (error.code == QLatin1String("SSH_KEY")
        && (lower.contains(QLatin1String("decrypt")) || lower.contains(QLatin1String("passphrase")))) {
        forgetTyped(Item::passphrase);
        return ConnectPrompt::passphrase(tr("Forkert adgangsfrase."));
    }
    // Only password authentication prompts here; a key-auth failure falls through to the later
    // checks.
    if (error.code == QLatin1String("SSH_AUTH") && config_.sshAuth == SSHAuth::password) {
        forgetTyped(Item::ssh);
        return ConnectPrompt::sshPassword(error.message);
    }
    // A first missing password prompts without the server's text. A password that was typed or
    // sent and then refused shows the server's message, and it is removed from sentSecrets_ so it
    // is not saved.
    if (config_.kind == DatabaseKind::postgres && lower.contains(QLatin1String("password"))) {
        const bool tried = sessionPasswords_.count(Item::database) || sentSecrets_.count(Item::database);
        forgetTyped(Item::database);
        sentSecrets_.erase(Item::database);
        return ConnectPrompt::databasePassword(tried ? std::optional<QString>(error.message) : std::nullopt);
    }
    // Only a sandboxed SQLite record without a folder bookmark asks for the folder, on an open or
    // read-only error.
    if (config_.kind == DatabaseKind::sqlite && !config_.sqliteFolderBookmark && AppPaths::isSandboxed()
        && (lower.contains(QLatin1String("unable to open")) || lower.contains(QLatin1String("readonly"))))
        return ConnectPrompt::of(ConnectPrompt::Kind::grantSQLiteFolder);
    return std::nullopt;
}

// A prompt for a secret that the keychain could not give (locked, no answer) says why, where
// it would otherwise ask without a word.
ConnectPrompt ConnectSequence::withKeychainNotice(ConnectPrompt prompt) const
{
    // A message already set wins; the keychain reason only fills an empty one.
    if (prompt.message)
        return prompt;
    std::optional<Item> item;
    // Only the three secret prompts map to keychain items; the other kinds are returned unchanged.
    switch (prompt.kind) {
    case ConnectPrompt::Kind::databasePassword: item = Item::database; break;
    case ConnectPrompt::Kind::sshPassword: item = Item::ssh; break;
    case ConnectPrompt::Kind::passphrase: item = Item::passphrase; break;
    default: break;
    }
    if (item) {
        const auto failure = keychainFailures_.find(*item);
        if (failure != keychainFailures_.end() && !failure->second.isEmpty())
            prompt.message = failure->second;
    }
    return prompt;
}

void ConnectSequence::stopAccess()
{
    // The list is emptied before the loop, so a second call stops nothing twice.
    const QStringList paths = std::exchange(accessedPaths_, {});
    for (const QString& path : paths)
        Bookmark::stopAccess(path);
}

std::optional<QString> ConnectSequence::sessionSecret(Keychain::Item item) const
{
    const auto it = sessionPasswords_.find(item);
    return it == sessionPasswords_.end() ? std::nullopt : std::optional<QString>(it->second);
}

void ConnectSequence::useSecret(Keychain::Item item, const QString& value)
{
    // No wish to keep is recorded, so keepWorkedSecrets() never saves this secret.
    sessionPasswords_[item] = value;
}

void ConnectSequence::forgetTyped(Keychain::Item item)
{
    sessionPasswords_.erase(item);
    keepWhenWorked_.erase(item);
}

void ConnectSequence::submitSecret(const QString& value, Keychain::Item item, bool save)
{
    sessionPasswords_[item] = value;
    // Kept only once a connect has accepted it: a mistyped secret never reaches the keychain,
    // and a later answer with saving off takes back an earlier one's wish to keep it.
    if (save)
        keepWhenWorked_.insert(item);
    else
        keepWhenWorked_.erase(item);
    // The database password's save choice also goes into the record, through the keeper.
    if (item == Item::database)
        persistFields([save](ConnectionConfig& c) { c.savePassword = save; });
}

void ConnectSequence::keepWorkedSecrets()
{
    const QUuid id = config_.id;
    // The exchange empties the set, so each wish to keep is served at most once.
    for (Item item : std::exchange(keepWhenWorked_, {})) {
        const auto typed = sessionPasswords_.find(item);
        // Only what this connect sent has worked.
        if (typed == sessionPasswords_.end() || !sentSecrets_.count(item))
            continue;
        // A failed save only emits secretNotSaved; the secret stays in sessionPasswords_ for this
        // sequence.
        Keychain::save(typed->second, id, item, MainThread::Receiver(this), [this, item](SecretOutcome outcome) {
            if (outcome.failed())
                emit secretNotSaved(Keychain::notSavedText(item, outcome));
        });
    }
}

void ConnectSequence::trustHostKey(const QString& fingerprint)
{
    persistFields([fingerprint](ConnectionConfig& c) { c.sshTrustedHostKey = fingerprint; });
}

void ConnectSequence::setSQLiteFile(const QString& path)
{
    // The bookmark may be absent, and it is stored as absent.
    const std::optional<QByteArray> bookmark = Bookmark::create(path);
    persistFields([path, bookmark](ConnectionConfig& c) {
        c.sqlitePath = path;
        c.sqliteBookmark = bookmark;
    });
}

void ConnectSequence::setSQLiteFolder(const QString& folderPath)
{
    const std::optional<QByteArray> bookmark = Bookmark::create(folderPath);
    persistFields([bookmark](ConnectionConfig& c) { c.sqliteFolderBookmark = bookmark; });
}

void ConnectSequence::openReadOnly()
{
    // Goes through setConfig(), not persistFields(): the keeper is not told, so the saved record
    // stays writable.
    ConnectionConfig changed = config_;
    changed.readOnly = true;
    setConfig(changed);
}

void ConnectSequence::setSSHKey(const QString& path)
{
    // The path is kept shortened relative to home, while the bookmark is made from the full path.
    const QString kept = AppPaths::abbreviateHome(path);
    const std::optional<QByteArray> bookmark = Bookmark::create(path);
    persistFields([kept, bookmark](ConnectionConfig& c) {
        c.sshKeyPath = kept;
        c.sshKeyBookmark = bookmark;
    });
}

void ConnectSequence::persistFields(const FieldChange& change)
{
    // The change is applied to a copy, which configChanged then announces only if a field differs.
    // The same change goes to the keeper for its own record.
    ConnectionConfig mine = config_;
    change(mine);
    setConfig(mine);
    if (keepFields_)
        keepFields_(change);
}

#include "moc_ConnectSequence.cpp"
