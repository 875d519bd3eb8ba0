// The state of one open SQLite database: its handle behind the connection lock, and the
// interrupt handle that engine_cancel uses from another thread without that lock.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

namespace ovrin::sqlite {

// How long a statement waits for another connection's lock on the file, unless a save says
// otherwise.
inline constexpr int busy_timeout_ms = 5000;

class Connection {
public:
    Connection(std::string path, sqlite3* db);
    ~Connection();  // closes the database; SQLite rolls back a transaction left open
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    const std::string path;  // as the options gave it
    std::mutex lock;         // the connection lock: held by whoever uses db
    sqlite3* const db;       // guarded by lock
    // A save's own transaction is still open because its ROLLBACK failed; guarded by lock.
    bool rollback_pending = false;

    // Forgets an interrupt that came while nothing ran; called as an operation starts.
    void begin_operation();
    // Whether engine_cancel asked the running operation to stop. SQLite forgets an interrupt
    // that lands between two statements, so loops over statements ask this before each one.
    bool interrupt_requested();
    // From any thread; takes only the interrupt handle's lock, never the connection lock.
    void interrupt();
    // Waits at most that long for engine_cancel, and says whether it came; a wait for
    // another connection's lock sleeps here, so a cancel ends it at once.
    bool wait_for_interrupt(std::chrono::milliseconds at_most);

private:
    // The interrupt handle. The close clears interrupt_db_ under interrupt_mutex_ before
    // sqlite3_close, so an interrupt can never reach a closed database.
    std::mutex interrupt_mutex_;
    sqlite3* interrupt_db_;                // guarded by interrupt_mutex_; null once closed
    bool interrupt_requested_ = false;     // guarded by interrupt_mutex_
    std::condition_variable interrupted_;  // with interrupt_mutex_, when interrupt_requested_ is set
};

}  // namespace ovrin::sqlite
