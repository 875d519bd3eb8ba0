// The engine's texts are UTF-8; the server sends and reads text in the session's
// client_encoding, which a SET of the user's can change. The engine's own statements set it
// to UTF-8 for their transaction (text_formats.h); a user's query is sent in the session's
// encoding and what it gives back is read from it, through ICU's converters.
#pragma once

#include "pg/protocol.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct UConverter;

namespace ovrin::pg {

// True when the server's text under this client_encoding is the engine's own UTF-8: UTF8
// itself, SQL_ASCII (nothing is converted, so a UTF8 database's bytes arrive as they are),
// or none reported.
bool carries_utf8(std::string_view client_encoding);
// True when text reads the same under both encodings' names: the same encoding, or both UTF-8.
bool same_encoding(std::string_view a, std::string_view b);
// True when every byte is ASCII, which reads the same in every client_encoding.
bool ascii(std::string_view text);

// Converts between UTF-8 and one client_encoding (by PostgreSQL's name for it). An encoding
// that ICU has no converter for carries ASCII only. One thread at a time.
class Transcoder {
public:
    explicit Transcoder(std::string_view client_encoding);
    ~Transcoder();
    Transcoder(const Transcoder&) = delete;
    Transcoder& operator=(const Transcoder&) = delete;

    const std::string& encoding() const { return encoding_; }
    // The UTF-8 text in the encoding; nullopt when a character has no equivalent there.
    std::optional<std::string> encode(std::string_view utf8);
    // Appends text in the encoding to out as UTF-8; false when its bytes are not valid there.
    bool decode(std::string_view bytes, std::string& out);
    // The texts of a server message (a row description's names, a data row's cells, an
    // error's or notice's fields) as UTF-8: the frame's body is rebuilt in `room`, which must
    // outlive the frame's use. False when a text is not valid in the encoding; a message that
    // is not well formed is left as it is, for its reader to refuse.
    bool decode_message(wire::Frame& frame, std::string& room);

private:
    struct Close {
        void operator()(UConverter* c) const;
    };
    using Converter = std::unique_ptr<UConverter, Close>;

    std::string encoding_;
    Converter utf8_;
    Converter other_;  // null when ICU has none for the encoding
};

// "The SQL text holds a character that client_encoding … cannot carry" and the like: what the
// user is told when a text cannot cross between UTF-8 and the encoding.
std::string unsendable_text(std::string_view encoding);
std::string unreadable_text(std::string_view encoding);
std::string encoding_changed_text(std::string_view from, std::string_view to);

}  // namespace ovrin::pg
