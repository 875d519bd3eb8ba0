// The PostgreSQL frontend/backend protocol (version 3.0) as bytes: the messages we send
// and bounds-checked readers for the ones the server sends. Pure functions, no I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ovrin::pg::wire {

// A backend message longer than this is refused: no real reply comes near it, and it
// keeps a hostile server from making us allocate without bound.
inline constexpr uint32_t max_message_length = 1u << 30;

// The most of one text of the server's that a session keeps: a field of an error is cut
// after it (utf8/cut_text.h), and a login reads no message that would carry more.
inline constexpr uint32_t max_server_text_length = 1u << 20;

// Until the login ends the server has proved nothing, so it gets no more memory than a login
// needs. Errors, notices and parameter values carry the server's texts (a login trigger's
// notice, a role's search_path) and get room; the authentication requests (SASL mechanism
// lists and challenges, a salt), the key data (at most 256 bytes), the protocol negotiation
// (it names only options we asked for, and we ask for none) and the rest are short.
inline constexpr uint32_t max_login_text_length = max_server_text_length;
inline constexpr uint32_t max_login_message_length = 1u << 16;
// The longest message of this type a server may send before the login ends, its length
// field included.
uint32_t login_message_limit(char type);

// ---- frontend messages
std::string ssl_request();
std::string startup(const std::vector<std::pair<std::string, std::string>>& parameters);
std::string cancel_request(int32_t process_id, std::string_view secret_key);
std::string password(std::string_view text);
std::string sasl_initial_response(std::string_view mechanism, std::string_view data);
std::string sasl_response(std::string_view data);
std::string query(std::string_view sql);
// Parse into the unnamed statement without parameter types, Describe it, Sync.
std::string describe_statement(std::string_view sql);
// Parse and Bind the unnamed statement without parameters, Describe its portal, Execute it for
// every row, Sync.
std::string execute_statement(std::string_view sql);
std::string copy_fail(std::string_view reason);
std::string terminate();

// ---- backend messages
struct Frame {
    char type = 0;
    std::string_view body;  // without the type byte and the length
};

enum class Scan { frame,
                  need_more,
                  bad_length };

// The type and the length field (itself included) of the message at buf[pos], once both are
// there; nullopt before.
struct Head {
    char type = 0;
    uint32_t length = 0;
};
std::optional<Head> message_head(std::string_view buf, size_t pos);

// Looks for the complete message at buf[pos]; on frame advances pos past it.
Scan next_frame(std::string_view buf, size_t& pos, Frame& out);

// ReadyForQuery's transaction status: 'I' idle, 'T' in a block, 'E' in a failed block;
// nullopt when it is malformed.
std::optional<char> ready_status(std::string_view body);

// Reads a message body front to back; every read fails instead of overrunning.
class Reader {
public:
    explicit Reader(std::string_view body) : rest_(body) {}
    bool i16(int16_t& out);
    bool i32(int32_t& out);
    bool bytes(size_t n, std::string_view& out);
    bool cstring(std::string_view& out);
    bool at_end() const { return rest_.empty(); }
    std::string_view rest() const { return rest_; }

private:
    std::string_view rest_;
};

struct ServerError {
    std::string severity;
    std::string sqlstate;
    std::string message;
    std::optional<std::string> detail;
    std::optional<std::string> hint;
    std::optional<std::string> position;  // 1-based character index in the text we sent
};

// ErrorResponse (or NoticeResponse) fields; nullopt when malformed.
std::optional<ServerError> parse_error(std::string_view body);

// An ErrorResponse's body of any length, taken a piece at a time, kept as a body that
// parse_error reads alike but whose fields are each cut after max_server_text_length bytes:
// of each field parse_error reads, the last one; the others are left out. A malformed body
// stays malformed.
class BoundedErrorBody {
public:
    void feed(std::string_view piece);
    std::string body() const;

private:
    static constexpr std::string_view read_codes = "VSCMDHP";  // the fields parse_error reads

    enum class At { code,
                    value,
                    end };
    At at_ = At::code;
    size_t field_ = read_codes.size();  // the field being read, in read_codes; size() for another
    std::string value_;                 // its beginning: one byte past the bound tells where to cut
    uint64_t length_ = 0;               // its whole length
    std::optional<std::string> kept_[read_codes.size()];
    bool trailing_ = false;  // bytes after the fields' end
};

struct Field {
    std::string name;
    uint32_t type_oid = 0;
    // The column of a table it reads (table oid 0 when none), and the type's modifier.
    uint32_t table_oid = 0;
    int16_t column = 0;
    int32_t type_modifier = -1;
};

// RowDescription; nullopt when malformed.
std::optional<std::vector<Field>> parse_row_description(std::string_view body);

// CommandComplete's count: the tag's last space-separated word as a decimal, else 0.
uint64_t completion_count(std::string_view body);

// Calls cell(std::optional<std::string_view>) for each field of a DataRow that has exactly
// columns fields; false (having called cell for a prefix) when it is malformed. The hot loop
// of a fetch: every row's cells pass through it.
template <class Cell>
bool for_each_cell(std::string_view body, size_t columns, Cell&& cell)
{
    const auto* p = reinterpret_cast<const unsigned char*>(body.data());
    const auto* const end = p + body.size();
    if (end - p < 2 || ((size_t{p[0]} << 8) | p[1]) != columns)
        return false;
    p += 2;
    for (size_t i = 0; i < columns; ++i) {
        if (end - p < 4)
            return false;
        const uint32_t length = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
        p += 4;
        if (length == 0xffffffffu) {
            cell(std::optional<std::string_view>{});
            continue;
        }
        // Any other length with the high bit set is negative, and longer than the rest too.
        if (length > static_cast<size_t>(end - p))
            return false;
        cell(std::optional<std::string_view>{std::string_view(reinterpret_cast<const char*>(p), length)});
        p += length;
    }
    return p == end;
}

// The name the server's type catalogue gives a built-in type, or nullopt when not built in.
std::optional<std::string_view> builtin_type_name(uint32_t oid);

}  // namespace ovrin::pg::wire
