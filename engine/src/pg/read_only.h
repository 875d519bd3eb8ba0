// A statement that must not write runs in a read-only transaction of its own: a function a
// free filter calls cannot change data, whatever the connection may do otherwise.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ovrin::pg {

struct ReadOnlyScript {
    std::string text;
    size_t statement_index = 0;  // which statement of text is the one asked for
};

// The statement wrapped for the session's transaction status ('I' idle, 'T' or 'E' inside
// a transaction block). Idle: one implicit transaction made read-only. Inside a block: a
// savepoint made read-only and rolled back, so the user's transaction goes on as it was.
ReadOnlyScript read_only_script(std::string_view statement, char transaction_status);

}  // namespace ovrin::pg
