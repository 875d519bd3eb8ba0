#include "pg/client_encoding.h"

#include <unicode/ucnv.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace ovrin::pg {
namespace {

// PostgreSQL's names of the client encodings that are not UTF-8, as it reports them, and
// ICU's converter for each. LATIN10, JOHAB, EUC_JIS_2004, SHIFT_JIS_2004 and MULE_INTERNAL
// have none in ICU.
constexpr std::array<std::pair<std::string_view, const char*>, 37> converters{{
    {"LATIN1", "ISO-8859-1"},
    {"LATIN2", "ISO-8859-2"},
    {"LATIN3", "ISO-8859-3"},
    {"LATIN4", "ISO-8859-4"},
    {"LATIN5", "ISO-8859-9"},
    {"LATIN6", "ISO-8859-10"},
    {"LATIN7", "ISO-8859-13"},
    {"LATIN8", "ISO-8859-14"},
    {"LATIN9", "ISO-8859-15"},
    {"ISO_8859_5", "ISO-8859-5"},
    {"ISO_8859_6", "ISO-8859-6"},
    {"ISO_8859_7", "ISO-8859-7"},
    {"ISO_8859_8", "ISO-8859-8"},
    {"WIN1250", "windows-1250"},
    {"WIN1251", "windows-1251"},
    {"WIN1252", "windows-1252"},
    {"WIN1253", "windows-1253"},
    {"WIN1254", "windows-1254"},
    {"WIN1255", "windows-1255"},
    {"WIN1256", "windows-1256"},
    {"WIN1257", "windows-1257"},
    {"WIN1258", "windows-1258"},
    {"WIN866", "ibm-866"},
    {"WIN874", "windows-874"},
    {"KOI8R", "KOI8-R"},
    {"KOI8U", "KOI8-U"},
    {"EUC_JP", "EUC-JP"},
    {"EUC_CN", "EUC-CN"},
    {"EUC_KR", "EUC-KR"},
    {"EUC_TW", "EUC-TW"},
    {"SJIS", "windows-31j"},
    {"BIG5", "windows-950"},
    {"GBK", "windows-936"},
    {"UHC", "windows-949"},
    {"GB18030", "GB18030"},
    {"SQL_ASCII", nullptr},
    {"UTF8", nullptr},
}};

bool same_name(std::string_view a, std::string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; };
        return upper(x) == upper(y);
    });
}

const char* icu_name(std::string_view encoding)
{
    for (const auto& [name, icu] : converters)
        if (same_name(name, encoding))
            return icu;
    return nullptr;
}

// A converter that stops at a byte sequence or a character it cannot convert, instead of
// putting a substitute in its place.
UConverter* open_strict(const char* name)
{
    UErrorCode e = U_ZERO_ERROR;
    UConverter* c = ucnv_open(name, &e);
    if (U_FAILURE(e))
        return nullptr;
    ucnv_setToUCallBack(c, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &e);
    ucnv_setFromUCallBack(c, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &e);
    if (U_FAILURE(e)) {
        ucnv_close(c);
        return nullptr;
    }
    return c;
}

// Appends `in`, read by `from`, to out as `to` writes it.
bool convert(UConverter* to, UConverter* from, std::string_view in, std::string& out)
{
    std::array<UChar, 512> pivot;
    UChar* pivot_source = pivot.data();
    UChar* pivot_target = pivot.data();
    const char* source = in.data();
    size_t written = out.size();
    out.resize(written + in.size() * 2 + 16);
    for (bool reset = true;; reset = false) {
        char* target = out.data() + written;
        UErrorCode e = U_ZERO_ERROR;
        ucnv_convertEx(to, from, &target, out.data() + out.size(), &source, in.data() + in.size(), pivot.data(),
                       &pivot_source, &pivot_target, pivot.data() + pivot.size(), reset, true, &e);
        written = static_cast<size_t>(target - out.data());
        if (e == U_BUFFER_OVERFLOW_ERROR) {
            out.resize(out.size() * 2);
            continue;
        }
        out.resize(written);
        return U_SUCCESS(e);
    }
}

void put_be(std::string& out, uint32_t v, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out += static_cast<char>(v >> (8 * i));
}

}  // namespace

bool carries_utf8(std::string_view client_encoding)
{
    return client_encoding.empty() || same_name(client_encoding, "UTF8") || same_name(client_encoding, "SQL_ASCII");
}

bool same_encoding(std::string_view a, std::string_view b)
{
    return same_name(a, b) || (carries_utf8(a) && carries_utf8(b));
}

bool ascii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

void Transcoder::Close::operator()(UConverter* c) const { ucnv_close(c); }

Transcoder::Transcoder(std::string_view client_encoding) : encoding_(client_encoding)
{
    if (const char* name = icu_name(client_encoding)) {
        other_.reset(open_strict(name));
        if (other_)
            utf8_.reset(open_strict("UTF-8"));
        if (!utf8_)
            other_.reset();
    }
}

Transcoder::~Transcoder() = default;

std::optional<std::string> Transcoder::encode(std::string_view utf8)
{
    if (ascii(utf8))
        return std::string(utf8);
    std::string out;
    if (!other_ || !convert(other_.get(), utf8_.get(), utf8, out))
        return std::nullopt;
    return out;
}

bool Transcoder::decode(std::string_view bytes, std::string& out)
{
    if (ascii(bytes)) {
        out.append(bytes);
        return true;
    }
    return other_ && convert(utf8_.get(), other_.get(), bytes, out);
}

bool Transcoder::decode_message(wire::Frame& frame, std::string& room)
{
    if (ascii(frame.body))
        return true;
    std::string out;
    wire::Reader r(frame.body);
    bool readable = true;
    switch (frame.type) {
    case 'T': {  // each field: its name, then 18 bytes
        int16_t n = 0;
        if (!r.i16(n))
            return true;
        put_be(out, static_cast<uint16_t>(n), 2);
        for (int16_t i = 0; i < n; ++i) {
            std::string_view name, rest;
            if (!r.cstring(name) || !r.bytes(18, rest))
                return true;
            readable = decode(name, out) && readable;
            out += '\0';
            out += rest;
        }
        break;
    }
    case 'D': {  // each cell: its length (-1 for NULL), then its bytes
        int16_t n = 0;
        if (!r.i16(n))
            return true;
        put_be(out, static_cast<uint16_t>(n), 2);
        for (int16_t i = 0; i < n; ++i) {
            int32_t length = 0;
            std::string_view cell;
            if (!r.i32(length) || (length >= 0 && !r.bytes(static_cast<size_t>(length), cell)))
                return true;
            if (length < 0) {
                put_be(out, static_cast<uint32_t>(length), 4);
                continue;
            }
            const size_t at = out.size();
            out.append(4, '\0');
            readable = decode(cell, out) && readable;
            const size_t decoded = out.size() - at - 4;
            if (decoded > size_t{INT32_MAX})
                return false;
            for (int b = 0; b < 4; ++b)
                out[at + b] = static_cast<char>(decoded >> (8 * (3 - b)));
        }
        break;
    }
    case 'E':
    case 'N':  // fields of a code byte and a text, up to a NUL
        for (;;) {
            std::string_view code, text;
            if (!r.bytes(1, code))
                return true;
            if (code[0] == '\0')
                break;
            if (!r.cstring(text))
                return true;
            out += code;
            readable = decode(text, out) && readable;
            out += '\0';
        }
        out += '\0';
        break;
    default:
        return true;
    }
    if (!r.at_end())
        return true;
    room = std::move(out);
    frame.body = room;
    return readable;
}

std::string unsendable_text(std::string_view encoding)
{
    return "The SQL text holds a character that the session's client_encoding (" + std::string(encoding)
        + ") cannot carry, so nothing was run: run SET client_encoding = 'UTF8' first";
}

std::string unreadable_text(std::string_view encoding)
{
    return "The query ran, but the text the server sent cannot be read as the session's client_encoding ("
        + std::string(encoding) + "): run SET client_encoding = 'UTF8', then the query again to see its rows";
}

std::string encoding_changed_text(std::string_view from, std::string_view to)
{
    const auto name = [](std::string_view e) { return e.empty() ? std::string("UTF8") : std::string(e); };
    return "The script ran, but it changed client_encoding from " + name(from) + " to " + name(to)
        + ", and which of the texts it gave back came in which cannot be told, so its rows are not shown: "
          "run SET client_encoding as a statement of its own";
}

}  // namespace ovrin::pg
