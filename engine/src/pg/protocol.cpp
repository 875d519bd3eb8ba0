/*
 * Builds and reads PostgreSQL frontend/backend protocol messages as byte strings. Outgoing typed
 * messages go through Message, which writes the type byte and a four-byte placeholder, appends
 * big-endian fields and patches the length in done(). The untyped startup, SSL and cancel requests
 * are built by hand. Incoming bytes are cut into frames by next_frame, and Reader walks a frame's
 * body field by field for parse_error and parse_row_description. BoundedErrorBody rebuilds an
 * error body fed in pieces and keeps each read field within max_server_text_length.
 */
#include "pg/protocol.h"

#include "utf8/cut_text.h"

#include <algorithm>
#include <charconv>

namespace ovrin::pg::wire {

namespace {

// Writes big-endian, as every integer on the wire is. Each cast keeps only the low byte of its
// shift, so 0x01020304 becomes bytes 01 02 03 04.
void put_i32(std::string& out, uint32_t v)
{
    out += static_cast<char>(v >> 24);
    out += static_cast<char>(v >> 16);
    out += static_cast<char>(v >> 8);
    out += static_cast<char>(v);
}

void put_i16(std::string& out, uint16_t v)
{
    out += static_cast<char>(v >> 8);
    out += static_cast<char>(v);
}

void put_cstring(std::string& out, std::string_view s)
{
    out += s;
    out += '\0';
}

// Reads through unsigned char so that a byte such as 0x80 is not sign-extended into the upper
// bits.
uint32_t get_u32(const char* p)
{
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return uint32_t{u[0]} << 24 | uint32_t{u[1]} << 16 | uint32_t{u[2]} << 8 | uint32_t{u[3]};
}

// A typed message: type byte, then the length (itself included), then the body.
class Message {
public:
    // The four zero bytes hold the place of the length, which done() fills in once the body is
    // complete.
    explicit Message(char type) { out_ += type, out_.append(4, '\0'); }
    Message& i32(uint32_t v) { return put_i32(out_, v), *this; }
    Message& i16(uint16_t v) { return put_i16(out_, v), *this; }
    Message& cstring(std::string_view s) { return put_cstring(out_, s), *this; }
    Message& raw(std::string_view s) { return out_ += s, *this; }
    std::string done()
    {
        // The length counts itself but not the type byte. A Sync ('S') with no body is 5 bytes
        // long, so its length is 4.
        const uint32_t len = static_cast<uint32_t>(out_.size() - 1);
        for (int i = 0; i < 4; ++i)
            out_[1 + i] = static_cast<char>(len >> (24 - 8 * i));
        return std::move(out_);
    }

private:
    std::string out_;
};

}  // namespace

std::string ssl_request()
{
    std::string out;
    // Untyped: the length 8 covers itself and the request code.
    put_i32(out, 8);
    put_i32(out, 80877103);
    return out;
}

std::string startup(const std::vector<std::pair<std::string, std::string>>& parameters)
{
    std::string body;
    put_i32(body, 196608);  // protocol 3.0
    for (const auto& [name, value] : parameters) {
        put_cstring(body, name);
        put_cstring(body, value);
    }
    body += '\0';
    std::string out;
    // There is no type byte, so the length is the body plus its own four bytes. For the single
    // pair user=a, the body is 4 + 5 + 2 + 1 (the closing NUL) = 12 bytes, so the length is 16.
    put_i32(out, static_cast<uint32_t>(body.size() + 4));
    return out + body;
}

std::string cancel_request(int32_t process_id, std::string_view secret_key)
{
    std::string out;
    // The 12 covers the length, the request code and the process id. The secret key follows at
    // whatever length the server gave, so a 4-byte key makes a 16-byte request.
    put_i32(out, static_cast<uint32_t>(12 + secret_key.size()));
    put_i32(out, 80877102);
    put_i32(out, static_cast<uint32_t>(process_id));
    out += secret_key;
    return out;
}

std::string password(std::string_view text) { return Message('p').cstring(text).done(); }

std::string sasl_initial_response(std::string_view mechanism, std::string_view data)
{
    // The initial data follows its length and has no NUL after it, so it may hold any bytes.
    return Message('p').cstring(mechanism).i32(static_cast<uint32_t>(data.size())).raw(data).done();
}

std::string sasl_response(std::string_view data) { return Message('p').raw(data).done(); }

std::string query(std::string_view sql) { return Message('Q').cstring(sql).done(); }

std::string describe_statement(std::string_view sql)
{
    // Parse declares no parameter types for the unnamed statement. Describe 'S' asks for that
    // statement's description, and Sync ends the exchange so that the server answers and becomes
    // ready again.
    std::string out = Message('P').cstring("").cstring(sql).i16(0).done();
    out += Message('D').raw("S").cstring("").done();
    out += Message('S').done();
    return out;
}

std::string execute_statement(std::string_view sql)
{
    std::string out = Message('P').cstring("").cstring(sql).i16(0).done();
    // Binds the unnamed portal with no format codes and no parameters, and asks for no result
    // formats, so results come as text.
    out += Message('B').cstring("").cstring("").i16(0).i16(0).i16(0).done();
    out += Message('D').raw("P").cstring("").done();
    // Describe 'P' makes the server send the portal's row description before the rows. Execute's 0
    // sets no row limit.
    out += Message('E').cstring("").i32(0).done();
    out += Message('S').done();
    return out;
}

std::string copy_fail(std::string_view reason) { return Message('f').cstring(reason).done(); }

std::string terminate() { return Message('X').done(); }

uint32_t login_message_limit(char type)
{
    // Error, notice and parameter-status messages get the text limit during login; every other
    // type gets max_login_message_length.
    return type == 'E' || type == 'N' || type == 'S' ? max_login_text_length : max_login_message_length;
}

std::optional<Head> message_head(std::string_view buf, size_t pos)
{
    // Fewer than five bytes (the type and the length) leave the head unknown, and the caller reads
    // more.
    if (buf.size() - pos < 5)
        return std::nullopt;
    return Head{buf[pos], get_u32(buf.data() + pos + 1)};
}

Scan next_frame(std::string_view buf, size_t& pos, Frame& out)
{
    const auto head = message_head(buf, pos);
    if (!head)
        return Scan::need_more;
    const uint32_t len = head->length;
    // A length below 4 cannot cover itself. A length above max_message_length is refused before
    // any of its body is awaited.
    if (len < 4 || len > max_message_length)
        return Scan::bad_length;
    // The length counts itself but not the type byte, so it is compared with what follows that
    // byte. pos moves past the frame only once the frame is complete, and body is a view into buf.
    if (buf.size() - pos - 1 < len)
        return Scan::need_more;
    out.type = buf[pos];
    out.body = buf.substr(pos + 5, len - 4);
    pos += 1 + len;
    return Scan::frame;
}

std::optional<char> ready_status(std::string_view body)
{
    if (body.size() != 1 || (body[0] != 'I' && body[0] != 'T' && body[0] != 'E'))
        return std::nullopt;
    return body[0];
}

bool Reader::i16(int16_t& out)
{
    if (rest_.size() < 2)
        return false;
    const auto* u = reinterpret_cast<const unsigned char*>(rest_.data());
    out = static_cast<int16_t>(uint16_t{u[0]} << 8 | u[1]);
    rest_.remove_prefix(2);
    return true;
}

bool Reader::i32(int32_t& out)
{
    if (rest_.size() < 4)
        return false;
    out = static_cast<int32_t>(get_u32(rest_.data()));
    rest_.remove_prefix(4);
    return true;
}

bool Reader::bytes(size_t n, std::string_view& out)
{
    if (rest_.size() < n)
        return false;
    out = rest_.substr(0, n);
    rest_.remove_prefix(n);
    return true;
}

bool Reader::cstring(std::string_view& out)
{
    const size_t nul = rest_.find('\0');
    if (nul == std::string_view::npos)
        return false;
    out = rest_.substr(0, nul);
    rest_.remove_prefix(nul + 1);
    return true;
}

std::optional<ServerError> parse_error(std::string_view body)
{
    Reader r(body);
    ServerError e;
    // A V field always sets the severity. An S field sets it only while no V has been seen, so V
    // wins in either order.
    bool have_severity = false;
    for (;;) {
        std::string_view kind;
        // A body that ends before its closing zero byte, or a field value with no NUL, is
        // malformed.
        if (!r.bytes(1, kind))
            return std::nullopt;
        if (kind[0] == '\0')
            break;
        std::string_view value;
        if (!r.cstring(value))
            return std::nullopt;
        switch (kind[0]) {
        case 'V': e.severity = value, have_severity = true; break;  // never localized
        case 'S':
            if (!have_severity)
                e.severity = value;
            break;
        case 'C': e.sqlstate = value; break;
        case 'M': e.message = value; break;
        case 'D': e.detail = std::string(value); break;
        case 'H': e.hint = std::string(value); break;
        case 'P': e.position = std::string(value); break;
        // Unknown field codes are read and dropped, so fields this code does not know do not fail
        // the parse.
        default: break;
        }
    }
    if (!r.at_end())
        return std::nullopt;
    return e;
}

// Works as a state machine that keeps its place between calls, so a code, a value or its NUL may
// be split across pieces. A field in read_codes keeps at most max_server_text_length bytes, cut at
// a UTF-8 boundary and marked with its full length. Any other field is counted and dropped.
void BoundedErrorBody::feed(std::string_view piece)
{
    for (size_t i = 0; i < piece.size();) {
        switch (at_) {
        case At::code:
            if (piece[i] == '\0') {
                at_ = At::end;
            } else {
                at_ = At::value;
                // A code that is not in read_codes maps to read_codes.size(), which marks the
                // field as one to skip.
                field_ = std::min(read_codes.find(piece[i]), read_codes.size());
                value_.clear();
                length_ = 0;
            }
            ++i;
            break;
        case At::value: {
            const size_t nul = std::min(piece.find('\0', i), piece.size());
            if (field_ < read_codes.size()) {
                // Across all pieces, the value holds at most max_server_text_length + 1 bytes.
                // Bytes beyond that are only counted in length_.
                const size_t n = std::min(nul - i, max_server_text_length + 1 - value_.size());
                // Never more room than the bound: a long field costs its kept beginning alone.
                if (value_.size() + n > value_.capacity())
                    value_.reserve(std::min<size_t>(max_server_text_length + 1, std::max(value_.size() + n, 2 * value_.capacity())));
                value_.append(piece.substr(i, n));
            }
            length_ += nul - i;
            i = nul;
            // The piece ended in the middle of a value, and the next feed continues this field.
            if (nul == piece.size())
                break;
            ++i;
            at_ = At::code;
            if (field_ < read_codes.size()) {
                const size_t keep = utf8::cut_point(value_, max_server_text_length);
                value_.resize(keep);
                // length_ is the field's full length on the wire, so a value that was cut gets a
                // mark made from its original size.
                if (length_ > keep)
                    value_ += utf8::cut_mark(length_);
                kept_[field_] = std::move(value_);
                value_.clear();
            }
            break;
        }
        case At::end:
            // Anything after the closing zero byte is remembered, and body() then gives an empty
            // string.
            trailing_ = true;
            i = piece.size();
            break;
        }
    }
}

std::string BoundedErrorBody::body() const
{
    if (at_ != At::end || trailing_)
        return {};  // as malformed as what came
    // Sizes the output exactly: one code byte, the value and its NUL for each kept field, plus the
    // final zero.
    size_t size = 1;
    for (const auto& field : kept_)
        size += field ? field->size() + 2 : 0;
    std::string out;
    out.reserve(size);
    for (size_t i = 0; i < read_codes.size(); ++i) {
        if (kept_[i]) {
            out += read_codes[i];
            put_cstring(out, *kept_[i]);
        }
    }
    out += '\0';
    return out;
}

std::optional<std::vector<Field>> parse_row_description(std::string_view body)
{
    Reader r(body);
    int16_t count = 0;
    if (!r.i16(count) || count < 0)
        return std::nullopt;
    std::vector<Field> fields;
    fields.reserve(static_cast<size_t>(count));
    for (int16_t i = 0; i < count; ++i) {
        std::string_view name, fixed;
        int32_t table = 0, type = 0, modifier = 0;
        int16_t column = 0;
        // name, table oid (4), column number (2), type oid (4), size (2), modifier (4), format (2)
        if (!r.cstring(name) || !r.i32(table) || !r.i16(column) || !r.i32(type) || !r.bytes(2, fixed) || !r.i32(modifier)
            || !r.bytes(2, fixed))
            return std::nullopt;
        fields.push_back({std::string(name), static_cast<uint32_t>(type), static_cast<uint32_t>(table), column, modifier});
    }
    if (!r.at_end())
        return std::nullopt;
    return fields;
}

uint64_t completion_count(std::string_view body)
{
    // Drops a trailing NUL and reads the last space-separated word. "INSERT 0 5" gives 5 and
    // "DELETE 3" gives 3. A tag with no number, such as "CREATE TABLE", gives 0.
    if (!body.empty() && body.back() == '\0')
        body.remove_suffix(1);
    const size_t space = body.rfind(' ');
    std::string_view word = space == std::string_view::npos ? body : body.substr(space + 1);
    uint64_t n = 0;
    auto [ptr, ec] = std::from_chars(word.data(), word.data() + word.size(), n);
    if (ec != std::errc() || ptr != word.data() + word.size() || word.empty())
        return 0;
    return n;
}

std::optional<std::string_view> builtin_type_name(uint32_t oid)
{
    // The fixed OIDs of the built-in types (they never change between server versions).
    static constexpr std::pair<uint32_t, std::string_view> types[] = {
        {16, "bool"},
        {17, "bytea"},
        {18, "char"},
        {19, "name"},
        {20, "int8"},
        {21, "int2"},
        {22, "int2vector"},
        {23, "int4"},
        {24, "regproc"},
        {25, "text"},
        {26, "oid"},
        {27, "tid"},
        {28, "xid"},
        {29, "cid"},
        {30, "oidvector"},
        {114, "json"},
        {142, "xml"},
        {194, "pg_node_tree"},
        {199, "_json"},
        {600, "point"},
        {601, "lseg"},
        {602, "path"},
        {603, "box"},
        {604, "polygon"},
        {628, "line"},
        {650, "cidr"},
        {700, "float4"},
        {701, "float8"},
        {718, "circle"},
        {774, "macaddr8"},
        {790, "money"},
        {829, "macaddr"},
        {869, "inet"},
        {1000, "_bool"},
        {1001, "_bytea"},
        {1002, "_char"},
        {1003, "_name"},
        {1005, "_int2"},
        {1007, "_int4"},
        {1009, "_text"},
        {1014, "_bpchar"},
        {1015, "_varchar"},
        {1016, "_int8"},
        {1021, "_float4"},
        {1022, "_float8"},
        {1028, "_oid"},
        {1033, "aclitem"},
        {1034, "_aclitem"},
        {1042, "bpchar"},
        {1043, "varchar"},
        {1082, "date"},
        {1083, "time"},
        {1114, "timestamp"},
        {1115, "_timestamp"},
        {1182, "_date"},
        {1184, "timestamptz"},
        {1185, "_timestamptz"},
        {1186, "interval"},
        {1231, "_numeric"},
        {1266, "timetz"},
        {1560, "bit"},
        {1562, "varbit"},
        {1700, "numeric"},
        {2205, "regclass"},
        {2206, "regtype"},
        {2249, "record"},
        {2278, "void"},
        {2950, "uuid"},
        {2951, "_uuid"},
        {3220, "pg_lsn"},
        {3614, "tsvector"},
        {3615, "tsquery"},
        {3802, "jsonb"},
        {3807, "_jsonb"},
        {3904, "int4range"},
        {4089, "regnamespace"},
    };
    // lower_bound needs the table sorted by OID. An OID that is not in the table gives nullopt.
    auto it = std::lower_bound(std::begin(types), std::end(types), oid,
                               [](const auto& entry, uint32_t key) { return entry.first < key; });
    if (it == std::end(types) || it->first != oid)
        return std::nullopt;
    return it->second;
}

}  // namespace ovrin::pg::wire
