#include "sqlite/plain_column_names.h"

#include "sqlite/statement.h"

#include <optional>
#include <string>

namespace ovrin::sqlite {
namespace {

// A flag pragma's setting; none where this SQLite has no such pragma.
std::optional<bool> flag(sqlite3* db, const char* pragma)
{
    auto prepared = prepare_at(db, std::string("PRAGMA ") + pragma, 0);
    if (!prepared || !prepared->statement || sqlite3_step(prepared->statement.get()) != SQLITE_ROW)
        return std::nullopt;
    return sqlite3_column_int(prepared->statement.get(), 0) != 0;
}

}  // namespace

PlainColumnNames::PlainColumnNames(sqlite3* db) : db_(db)
{
    full_ = flag(db_, "full_column_names").value_or(false);
    short_off_ = !flag(db_, "short_column_names").value_or(true);
    if (full_)
        run_batch(db_, "PRAGMA full_column_names = 0");
    if (short_off_)
        run_batch(db_, "PRAGMA short_column_names = 1");
}

PlainColumnNames::~PlainColumnNames()
{
    if (full_)
        run_batch(db_, "PRAGMA full_column_names = 1");
    if (short_off_)
        run_batch(db_, "PRAGMA short_column_names = 0");
}

}  // namespace ovrin::sqlite
