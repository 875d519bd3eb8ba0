#include "sqlite/case_blind_like.h"

#include "sqlite/statement.h"

namespace ovrin::sqlite {

CaseBlindLike::CaseBlindLike(sqlite3* db, bool filtered) : db_(db)
{
    if (!filtered)
        return;
    // The pragma cannot be read; what LIKE does tells it. The probe is finished before the
    // pragma runs, which SQLite refuses while a statement is active.
    {
        auto prepared = prepare_at(db_, "SELECT 'a' LIKE 'A'", 0);
        if (!prepared || !prepared->statement || sqlite3_step(prepared->statement.get()) != SQLITE_ROW)
            return;
        sensitive_ = sqlite3_column_int(prepared->statement.get(), 0) == 0;
    }
    if (sensitive_)
        sensitive_ = run_batch(db_, "PRAGMA case_sensitive_like = 0").ok();
}

CaseBlindLike::~CaseBlindLike()
{
    if (sensitive_)
        (void)run_batch(db_, "PRAGMA case_sensitive_like = 1");
}

}  // namespace ovrin::sqlite
