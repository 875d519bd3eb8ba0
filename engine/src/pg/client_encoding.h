// A session's client_encoding stays the one its login set: UTF8, or SQL_ASCII on a database
// whose server_encoding is SQL_ASCII. Under either the server converts nothing the engine
// sends or reads (a SQL_ASCII database's bytes arrive as stored, and those that are not UTF-8
// are byte-coded in the result), so a statement reaches the server as it was typed and a row
// reads as the server meant it. A script whose text changes it (a SET, RESET, set_config) is
// refused before it runs: the server reports a change only as the script ends, so one that
// changes it and puts it back would send rows in another encoding unnoticed. A change the
// text does not show (a DO block, a function, a trigger of a save, a table tab's free filter)
// is answered by setting it back at once and failing the call (encoding_watch.h).
// Converting with tables of the engine's own could read or send other characters than the
// server's do.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ovrin::pg {

// The client_encoding a session keeps, for the server_encoding its login reported.
std::string kept_encoding(std::string_view server_encoding);
// Whether two names name the same encoding as the server reads them: case and anything but
// letters and digits aside, "unicode" for UTF8.
bool same_encoding(std::string_view a, std::string_view b);
// Why a script may not run: its text sets client_encoding to another encoding than `kept`;
// `startup` for the startup SQL. Absent when it may.
std::optional<std::string> refused_encoding_setting(std::string_view script, std::string_view kept, bool startup);
// What a run is failed with when it set client_encoding to `asked`; `kept` is what the
// engine set it back to.
std::string encoding_changed_text(std::string_view asked, std::string_view kept);
// The same for the startup SQL, whose connect then fails; `asked` empty when not known.
std::string startup_encoding_text(std::string_view asked, std::string_view kept);
// The same for a save, which a trigger or function of the table made set it while one of its
// statements ran; the save was rolled back, and the statement follows the text.
std::string save_encoding_text(std::string_view asked, std::string_view kept);
// The same for a request of the engine's own that reads (a page, a count, the catalog), which
// a function it called made set it.
std::string read_encoding_text(std::string_view asked, std::string_view kept);

}  // namespace ovrin::pg
