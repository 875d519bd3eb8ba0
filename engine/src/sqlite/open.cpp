// Opening a SQLite database from the connection options, interrupting it and closing it.
#include "sqlite/connection.h"
#include "sqlite/database.h"
#include "sqlite/from_sqlite.h"
#include "sqlite/statement.h"

#include <sys/stat.h>

#include <cctype>
#include "utf8/ascii_case.h"
#include "utf8/code_points.h"
#include "utf8/white_space.h"

#include <optional>
#include <string>

namespace ovrin::sqlite {

Connection::Connection(std::string p, sqlite3* handle)
    : path(std::move(p)), db(handle), interrupt_db_(handle) {}

Connection::~Connection()
{
    std::lock_guard guard(interrupt_mutex_);
    interrupt_db_ = nullptr;
    sqlite3_close(db);
}

void Connection::begin_operation()
{
    std::lock_guard guard(interrupt_mutex_);
    interrupt_requested_ = false;
}

bool Connection::interrupt_requested()
{
    std::lock_guard guard(interrupt_mutex_);
    return interrupt_requested_;
}

void Connection::interrupt()
{
    std::lock_guard guard(interrupt_mutex_);
    if (!interrupt_db_)
        return;
    interrupt_requested_ = true;
    sqlite3_interrupt(interrupt_db_);
    interrupted_.notify_all();
}

bool Connection::wait_for_interrupt(std::chrono::milliseconds at_most)
{
    std::unique_lock guard(interrupt_mutex_);
    interrupted_.wait_for(guard, at_most, [this] { return interrupt_requested_; });
    return interrupt_requested_;
}

void interrupt(Connection& conn) { conn.interrupt(); }

namespace {

struct CloseDatabase {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using Database = std::unique_ptr<sqlite3, CloseDatabase>;

constexpr int read_write_flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
constexpr int read_only_flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

CoreError cannot_open(const std::string& path, const std::string& reason)
{
    return CoreError::make(code::connect, "Could not open " + path + ": " + reason);
}

std::string reason(const Failure& f) { return error::from_sqlite(f).message; }

bool thread_safe_library()
{
    if (sqlite3_threadsafe() == 0)
        return false;
    sqlite3_mutex* m = sqlite3_mutex_alloc(SQLITE_MUTEX_FAST);
    if (!m)
        return false;
    sqlite3_mutex_free(m);
    return true;
}

// The open's own settings; SQLite's build decides neither of them here.
Status configure(sqlite3* db)
{
    if (int rc = sqlite3_busy_timeout(db, busy_timeout_ms); rc != SQLITE_OK)
        return error::from_sqlite(failure(db, rc));
    // Debian's library leaves foreign keys off; every connection enforces them.
    if (int rc = sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FKEY, 1, nullptr); rc != SQLITE_OK)
        return error::from_sqlite(failure(db, rc));
    // SQL never loads code into the process.
    if (int rc = sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr); rc != SQLITE_OK)
        return error::from_sqlite(failure(db, rc));
    return ok_status();
}

// The file a name opens: the name itself, or a "file:" URI's path, its escapes read.
std::string file_of(const std::string& name)
{
    if (name.size() < 5 || !utf8::equals_ignoring_ascii_case(std::string_view(name).substr(0, 5), "file:"))
        return name;
    std::string_view rest = std::string_view(name).substr(5);
    if (rest.starts_with("//")) {
        const size_t slash = rest.find('/', 2);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    rest = rest.substr(0, rest.find_first_of("?#"));
    std::string out;
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '%' && i + 2 < rest.size() && std::isxdigit(static_cast<unsigned char>(rest[i + 1]))
            && std::isxdigit(static_cast<unsigned char>(rest[i + 2]))) {
            out += static_cast<char>(utf8::hex_digit(rest[i + 1]) << 4 | utf8::hex_digit(rest[i + 2]));
            i += 2;
        } else {
            out += rest[i];
        }
    }
    return out;
}

// The database and the journals SQLite reads beside it must be plain files: opening a FIFO to
// read waits for a writer that never comes, and a device (/dev/zero) reads as an empty
// database that takes no write. The database is checked before it is opened, its journals
// before anything is read.
std::optional<std::string> not_plain_database(const std::string& name)
{
    struct stat st {};
    const std::string file = file_of(name);
    if (!file.empty() && ::stat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return "it is not a plain file: " + file;
    return std::nullopt;
}

std::optional<std::string> not_plain_journal(sqlite3* db)
{
    const char* name = sqlite3_db_filename(db, "main");
    if (!name || !*name)
        return std::nullopt;
    struct stat st {};
    for (const char* journal : {sqlite3_filename_journal(name), sqlite3_filename_wal(name)}) {
        if (journal && *journal && ::stat(journal, &st) == 0 && !S_ISREG(st.st_mode))
            return std::string("its journal is not a plain file: ") + journal;
    }
    return std::nullopt;
}

// The file must hold a database that can be read: one statement, stepped to its row. A
// failure keeps SQLite's code, so that a locked file can be told from one that is no database.
struct ProbeFailure {
    int code = SQLITE_OK;  // SQLITE_OK: the probe's own finding, not SQLite's
    std::string reason;
};

std::optional<ProbeFailure> probe(sqlite3* db)
{
    const auto from = [](const Failure& f) { return ProbeFailure{f.code, error::from_sqlite(f).message}; };
    sqlite3_stmt* raw = nullptr;
    const int rc = sqlite3_prepare_v3(db, "SELECT count(*) FROM sqlite_schema", -1, 0, &raw, nullptr);
    Statement s(raw);
    if (rc != SQLITE_OK)
        return from(failure(db, rc));
    if (!s || sqlite3_bind_parameter_count(s.get()) != 0)
        return ProbeFailure{SQLITE_OK, "the probe statement could not be prepared"};
    const int step = sqlite3_step(s.get());
    if (step == SQLITE_DONE)
        return ProbeFailure{SQLITE_OK, "the probe statement returned no row"};
    if (step != SQLITE_ROW)
        return from(failure(db, step));
    return std::nullopt;
}

}  // namespace

Result<std::shared_ptr<Connection>> open(const config::Config& config)
{
    const std::string& path = config.path;
    if (const size_t nul = path.find('\0'); nul != std::string::npos)
        return cannot_open(path, "nul byte found in provided data at position: " + std::to_string(nul));
    if (!thread_safe_library())
        return cannot_open(path, "SQLite was compiled or configured for single-threaded use only");

    const bool exrescode_flag = sqlite3_libversion_number() >= 3037000;
    int flags = config.readonly ? read_only_flags : read_write_flags;
    if (exrescode_flag)
        flags |= SQLITE_OPEN_EXRESCODE;
    if (auto why = not_plain_database(path))
        return cannot_open(path, *why);
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    Database db(raw);
    if (rc != SQLITE_OK) {
        std::string why = reason(failure(db.get(), rc));
        if ((rc & 0xff) == SQLITE_CANTOPEN)
            why += ": " + path;
        return cannot_open(path, why);
    }
    if (!exrescode_flag)
        sqlite3_extended_result_codes(db.get(), 1);
    if (auto why = not_plain_journal(db.get()))
        return cannot_open(path, *why);
    if (auto st = configure(db.get()); !st)
        return cannot_open(path, st.error().message);

    if (const std::optional<ProbeFailure> failed = probe(db.get())) {
        // Another process holding the file past the busy time-out: the file is fine, only
        // not to be had now.
        const int primary = failed->code & 0xff;
        if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
            return cannot_open(path, failed->reason);
        return CoreError::make(code::connect, path + " is not a usable SQLite database: " + failed->reason);
    }

    if (config.startup_sql && !utf8::trim_white_space(*config.startup_sql).empty()) {
        if (auto st = run_batch(db.get(), *config.startup_sql); !st)
            return std::move(st).error();
    }
    return std::make_shared<Connection>(path, db.release());
}

}  // namespace ovrin::sqlite
