/*
 * Captures a failing SQLite call's code and text, and turns that capture into the engine's error.
 * failure takes the connection's own message only when its last error matches the code.
 * prepare_failure adds the SQL and its error offset, and from_sqlite turns an interrupt into
 * cancellation.
 */
#include "sqlite/from_sqlite.h"

namespace ovrin::sqlite {

Failure failure(sqlite3* db, int code)
{
    Failure f;
    f.code = code;
    // A connection whose last error is another code would describe a different failure, so
    // SQLite's generic text is used instead.
    if (db && sqlite3_extended_errcode(db) == code)
        f.message = sqlite3_errmsg(db);
    else
        f.message = sqlite3_errstr(code);
    return f;
}

Failure prepare_failure(sqlite3* db, int code, std::string_view sql)
{
    Failure f = failure(db, code);
    const int offset = db ? sqlite3_error_offset(db) : -1;
    // code & 0xff is the primary code, so SQLITE_ERROR with any extended bits counts.
    if ((code & 0xff) == SQLITE_ERROR && offset >= 0) {
        f.sql = std::string(sql);
        f.offset = offset;
    }
    return f;
}

}  // namespace ovrin::sqlite

namespace ovrin::error {

CoreError from_sqlite(const sqlite::Failure& f)
{
    if ((f.code & 0xff) == SQLITE_INTERRUPT)
        return cancelled_error();
    if (!f.message)
        return CoreError::make(code::query,
                               "Error code " + std::to_string(f.code) + ": " + sqlite3_errstr(f.code));
    if ((f.code & 0xff) == SQLITE_ERROR && f.sql && f.offset >= 0)
        return CoreError::make(code::query,
                               *f.message + " in " + *f.sql + " at offset " + std::to_string(f.offset));
    return CoreError::make(code::query, *f.message);
}

}  // namespace ovrin::error
