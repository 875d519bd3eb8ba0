#include "pg/change_runner.h"

#include "pg/text_formats.h"

#include <algorithm>
#include <string>

namespace ovrin::pg {

Status ChangeRunner::begin(changes::LockWait lock_wait)
{
    if (session_.cancelled())
        return cancelled_error();
    // BEGIN inside an open transaction only warns; our COMMIT or ROLLBACK would then end the
    // user's own unfinished work.
    if (session_.in_transaction())
        return CoreError::make(code::query,
                               "A transaction is already open on this connection: end it with COMMIT or ROLLBACK "
                               "before saving changes");
    if (auto begun = session_.batch("BEGIN"); !begun)
        return begun;
    // The keys and values were read in these formats, and are written back in them; the
    // save point is where the table can be read again as the save found it.
    std::string settings = local_settings(true);
    // A lock_timeout of 0 would wait for ever.
    if (lock_wait)
        settings += "SET LOCAL lock_timeout = " + std::to_string(std::max<int64_t>(lock_wait->count(), 1)) + "; ";
    if (auto formats = session_.batch(settings + "SAVEPOINT ovrin_save"); !formats) {
        (void)session_.batch("ROLLBACK");
        return formats;
    }
    return ok_status();
}

// PostgreSQL reads every literal of the text exactly: the text runs as it is.
Result<uint64_t> ChangeRunner::execute(const sql::BoundSql& statement)
{
    if (session_.cancelled())
        return cancelled_error();
    return session_.execute(statement.text);
}

Result<std::vector<std::optional<std::string>>> ChangeRunner::select(const sql::BoundSql& statement)
{
    if (session_.cancelled())
        return cancelled_error();
    return session_.select(statement.text);
}

Status ChangeRunner::rewind() { return session_.batch("ROLLBACK TO SAVEPOINT ovrin_save"); }

Status ChangeRunner::commit()
{
    if (session_.cancelled()) {
        (void)session_.batch("ROLLBACK");
        return cancelled_error();
    }
    auto committed = session_.batch("COMMIT");
    if (!committed && changes::connection_lost(committed.error()))
        return changes::outcome_unknown(committed.error());
    // A failing COMMIT normally ends the transaction itself; one cancelled before it ran
    // leaves it open and failed, which would block every later save and query.
    if (!committed && session_.in_transaction())
        (void)session_.batch("ROLLBACK");
    return committed;
}

CoreError ChangeRunner::roll_back(CoreError failure)
{
    (void)session_.batch("ROLLBACK");
    return failure;
}

}  // namespace ovrin::pg
