// How a failing SQLite call becomes the engine's error record.
#pragma once

#include "error/core_error.h"

#include <sqlite3.h>

#include <optional>
#include <string>
#include <string_view>

namespace ovrin::sqlite {

// What the backend captures of one failing SQLite call.
struct Failure {
    int code = SQLITE_ERROR;             // extended result code
    std::optional<std::string> message;  // none when SQLite was not asked (text refused before it)
    std::optional<std::string> sql;      // a failed prepare: the text handed to it ...
    int offset = -1;                     // ... and SQLite's error offset in it
};

// The call's code with the connection's message when its last error is that code,
// else SQLite's generic text for the code.
Failure failure(sqlite3* db, int code);
// A failed prepare of sql; the offset is kept when SQLite reports one.
Failure prepare_failure(sqlite3* db, int code, std::string_view sql);

}  // namespace ovrin::sqlite

namespace ovrin::error {

// CANCELLED "Query cancelled" for an interrupt, else QUERY with SQLite's text.
CoreError from_sqlite(const sqlite::Failure& failure);

}  // namespace ovrin::error
