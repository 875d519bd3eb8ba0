#pragma once

#include "base/Expected.h"
#include "browser/EditSession.h"
#include "browser/ShownPage.h"
#include "browser/StoredReading.h"
#include "engine/EngineConnection.h"
#include "engine/EngineError.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

// A table tab's save of its pending edits: the change batch they make (on SQLite with what is
// stored behind the page's texts, read first where a text may stand for another value), the
// SQL a save would run, and the save in one transaction. A save whose first try meets another
// session's lock waits for it and says so, and can be stopped, which the engine rolls back. A
// save the tab cannot take is refused with an error before anything is sent. Reads the page,
// its stored values and the edits as they are when asked; says what happens with signals. GUI
// thread only.
class ChangeSaver : public QObject {
    Q_OBJECT

public:
    using SaveDone = std::function<void(Expected<void, EngineError>)>;

    // Codes of the errors the saver raises itself.
    static constexpr const char* notConnectedCode = "NOT_CONNECTED";
    static constexpr const char* refusedCode = "REFUSED";
    static constexpr const char* stoppedCode = "STOPPED";

    // `engine` gives the connection a preview or save runs on (none while disconnected).
    ChangeSaver(const ShownPage& page, const StoredReading& stored, const EditSession& edits,
                std::function<EngineConnection::Pointer()> engine, QObject* parent = nullptr);

    bool saving() const { return saving_; }
    // While a save runs: whether it waits for a lock that another session holds (its first
    // try, told to wait at most the lock probe (setLockProbe), was refused for that, and the same batch runs
    // again waiting as long as it takes), and whether it is being stopped.
    bool waitsForLock() const { return waitsForLock_; }
    bool stopping() const { return stopping_; }
    // Whether a save of these edits may have been committed though it failed: its connection
    // was lost once its COMMIT was sent. Until a save succeeds or the edits are dropped.
    bool outcomeUnknown() const { return outcomeUnknown_; }
    void forgetUnknownOutcome() { outcomeUnknown_ = false; }
    // How long a save's first try waits for another session's lock before the tab says so.
    void setLockProbe(std::chrono::milliseconds wait) { lockProbe_ = wait; }

    // The SQL that saving would run, or why it cannot be shown.
    void preview(std::function<void(Expected<QStringList, EngineError>)> done);
    // Whether the newest preview waits in the connection's queue behind another call.
    bool previewQueued() const;
    // Saves every pending edit in one transaction; `editable`: whether the tab takes edits. A
    // save without a connection, while another runs or when the tab takes no edits, is
    // refused with an error; one with nothing to save succeeds at once.
    void save(bool editable, SaveDone done);
    // Stops the running save: the engine cancels it and rolls it back, so nothing is saved
    // and the edits stay; save's `done` then gets stoppedCode. A save that ends first is what
    // it is. Nothing when no save runs.
    void stop();

signals:
    void started();
    // The running save began to wait for another session's lock, or is being stopped.
    void waitChanged();
    // The batch is saved. Emitted while the save still runs: the edits it saved must be gone
    // before anything may edit again.
    void applied();
    // The save ended; `applied`: it saved the batch.
    void ended(bool applied);

private:
    // The batch to preview or save, or why it cannot be saved. On SQLite what the page's text
    // cannot tell is read first (see StoredReading::rowsToRead). `aside`: the batch is made on
    // the background pool from the edits as they are now, and handed over on the GUI thread.
    using BatchOutcome = Expected<QJsonObject, QString>;
    void buildBatch(bool aside, std::function<void(BatchOutcome)> done);
    void finishBatch(const StoredForSave& stored, bool aside, std::function<void(BatchOutcome)> done);
    BatchOutcome batch(const StoredForSave& stored) const;
    // Sends the save's batch; `probe`: its first try, which waits at most the lock probe for
    // another session's lock.
    void send(const QJsonObject& batch, bool probe, SaveDone done);
    void finish(Expected<void, EngineError> outcome, const SaveDone& done);

    const ShownPage& page_;
    const StoredReading& stored_;
    const EditSession& edits_;
    const std::function<EngineConnection::Pointer()> engine_;
    bool saving_ = false;
    bool waitsForLock_ = false;
    bool stopping_ = false;
    bool outcomeUnknown_ = false;
    // The running save's connection and call, for its Stop.
    EngineConnection::Pointer connection_;
    EngineConnection::CallId call_ = 0;
    std::chrono::milliseconds lockProbe_{1000};
    EngineConnection::CallId previewCall_ = 0;
};
