/*
 * Turns a client error into the engine's error. A server error becomes a query error with its
 * detail, hint and position on lines of their own, or a cancellation when one was asked. Closed
 * and internal errors map directly; any other kind becomes a connect error.
 */
#include "pg/from_postgres.h"

namespace ovrin::error {

CoreError from_postgres(const pg::ClientError& error, bool cancel_asked)
{
    using Kind = pg::ClientError::Kind;
    if (error.kind == Kind::server) {
        const auto& s = error.server;
        // SQLSTATE 57014 is a cancelled query; a cancel nobody asked for stays a query error.
        if (s.sqlstate == "57014" && cancel_asked)
            return cancelled_error();
        std::string message = s.message;
        if (s.detail)
            message += "\n" + *s.detail;
        if (s.hint)
            message += "\nHint: " + *s.hint;
        if (s.position)
            message += "\n(at character " + *s.position + ")";
        return CoreError::make(code::query, std::move(message));
    }
    if (error.kind == Kind::closed)
        return CoreError::make(code::closed, std::string(closed_message));
    if (error.kind == Kind::internal)
        return CoreError::make(code::internal, error.text);
    // Causes are chained, so text "refused" with causes "a", "b" gives "refused: a: b".
    std::string message = error.text;
    for (const auto& cause : error.causes)
        message += ": " + cause;
    return CoreError::make(code::connect, std::move(message));
}

}  // namespace ovrin::error
