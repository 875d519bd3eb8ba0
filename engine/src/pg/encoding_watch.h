// Every call that reads a reply of a session watches its client_encoding (client_encoding.h):
// the server reports a change as the statement that made it ends, just before the next
// ReadyForQuery, and every text after it comes and goes in the other encoding. A change is
// set back at once and the call fails. The server reports a setting only when it differs from
// what it last reported, so a change that a later message of the same call undid (the
// rollback of the engine's read-only transaction) is seen only when the statement that made
// it ends with a ReadyForQuery of its own: the engine's own statements end their transaction
// in a message of their own (read_only.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ovrin::pg {

struct Session;

// The encoding the session keeps, from the server_encoding its login reported.
std::string kept_by(const Session& session);

class EncodingWatch {
public:
    // Sets the encoding back first when an earlier call could not.
    explicit EncodingWatch(Session& session);

    struct Change {
        std::string asked;  // what a statement set it to
        std::string kept;   // what the session keeps, and runs in again
        std::string note;   // "" or a line saying why it could not be set back
    };
    // A change reported since the watch began or last looked, or a session still in another
    // encoding, set back first when it still runs in one; absent when there was none.
    std::optional<Change> changed();

private:
    Session& session_;
    uint64_t seen_;  // the server's reports of client_encoding so far
};

}  // namespace ovrin::pg
