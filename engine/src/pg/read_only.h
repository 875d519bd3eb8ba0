// Statements the engine runs for itself (a table page, its count, the catalog) leave the
// session as they found it. Each runs in a read-only transaction that is always rolled back,
// so a function a free filter calls can neither write nor leave a setting or a large object
// behind; inside the user's open transaction that is a savepoint, so a statement that fails
// does not take the user's transaction with it. Inside it the values' text formats and the
// search_path are the engine's own (text_formats.h), whatever the session's are.
//
// The opening, the statement and the close go as three simple-query messages in one write:
// the statement's error positions count in its own text, and its ReadyForQuery comes before
// the rollback undoes what it set, so a change of client_encoding is reported
// (encoding_watch.h).
#pragma once

#include <string>

namespace ovrin::pg {

// The statements around one statement for the session's transaction status ('I' idle, 'T'
// inside the user's block, 'E' inside a failed one, where nothing can run and nothing is added).
struct ReadOnlyWrap {
    std::string open;   // "" or statements sent ahead of the statement
    std::string close;  // "" or what ends the wrap after it, also when the statement failed
    std::string check;  // "" or a statement sent after it inside the wrap, whose one value is read
};

// Which search_path a wrapped statement runs under.
enum class Path {
    engine,   // pg_catalog first, the user's after it (text_formats.h)
    session,  // the session's own, for what reads it (every name the statement calls qualified)
};

ReadOnlyWrap read_only_wrap(char transaction_status, Path path);

}  // namespace ovrin::pg
