// A session's client_encoding stays the one its login set: UTF8, or SQL_ASCII on a database
// whose server_encoding is SQL_ASCII. Under either the server converts nothing the engine
// sends or reads (a SQL_ASCII database's bytes arrive as stored, and those that are not UTF-8
// are byte-coded in the result), so a statement reaches the server as it was typed and a row
// reads as the server meant it. A statement of the user's that changes it (a SET, RESET,
// set_config) is answered by setting it back at once and failing the run: converting with
// tables of the engine's own could read or send other characters than the server's do.
#pragma once

#include <string>
#include <string_view>

namespace ovrin::pg {

// The client_encoding a session keeps, for the server_encoding its login reported.
std::string kept_encoding(std::string_view server_encoding);
// Whether two of the server's encoding names name the same encoding (case aside).
bool same_encoding(std::string_view a, std::string_view b);
// What a run is failed with when it set client_encoding to `asked`; `kept` is what the
// engine set it back to.
std::string encoding_changed_text(std::string_view asked, std::string_view kept);
// The same for the startup SQL, whose connect then fails.
std::string startup_encoding_text(std::string_view asked, std::string_view kept);

}  // namespace ovrin::pg
