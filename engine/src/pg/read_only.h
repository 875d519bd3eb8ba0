// Statements the engine runs for itself (a table page, its count, the catalog) leave the
// session as they found it. Each runs in a read-only transaction that is always rolled back,
// so a function a free filter calls can neither write nor leave a setting or a large object
// behind; inside the user's open transaction that is a savepoint, so a statement that fails
// does not take the user's transaction with it. Inside it the values' text formats are the
// engine's own (text_formats.h), whatever the session's are.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ovrin::pg {

// The statements around one statement for the session's transaction status ('I' idle, 'T'
// inside the user's block, 'E' inside a failed one, where nothing can run and nothing is added).
struct ReadOnlyWrap {
    std::string open;   // "" or statements ending in "; ", sent ahead of the statement
    std::string close;  // "" or statements starting with a line break (a trailing comment ends there)
    // What ends the wrap when a failing statement kept `close` from running.
    std::string undo;
    // How many statements `open` holds: the index of the wrapped one.
    size_t opening_statements = 0;

    std::string around(std::string_view statement) const { return open + std::string(statement) + close; }
};

ReadOnlyWrap read_only_wrap(char transaction_status);

}  // namespace ovrin::pg
