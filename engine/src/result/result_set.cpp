/*
 * Implements ResultSet's out-of-line parts: trimming its buffers, storing a cell that is not UTF-8
 * in byte-coded form and flagging its column, checking whether trailing cells read as UTF-8, and
 * writing the metadata JSON. All cells share one text buffer, and each cell runs from the previous
 * entry of ends to its own.
 */
#include "result/result_set.h"

#include "json/writer.h"

#include <charconv>

namespace ovrin::result {

void ResultSet::shrink_to_fit()
{
    text.shrink_to_fit();
    ends.shrink_to_fit();
}

void ResultSet::push_byte_coded(std::string_view bytes, size_t column)
{
    std::string coded;
    utf8::append_byte_coded(coded, bytes);
    // push_text adds the coded text and its end, so the cell still takes the next index in ends.
    push_text(coded);
    // A column index out of range still stores the cell but flags no column.
    if (column < columns.size())
        columns[column].byte_codes = true;
}

bool ResultSet::plain_from(uint64_t first, size_t text_start) const
{
    const std::string_view all = text.view().substr(text_start);
    // All ASCII means every cell is plain; otherwise each cell is checked on its own, since joined
    // cells can read as UTF-8 when one alone does not.
    if (utf8::ascii(all))
        return true;
    size_t start = text_start;
    for (uint64_t i = first; i < ends.size(); ++i) {
        const size_t end = ends[i];
        if (!utf8::plain(std::string_view(text.data() + start, end - start)))
            return false;
        start = end;
    }
    return true;
}

namespace {
void append_uint(std::string& out, uint64_t n)
{
    // 24 bytes hold the 20 digits of the largest uint64_t.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, r.ptr);
}
}  // namespace

std::string ResultSet::meta_json() const
{
    std::string out = "{\"columns\":[";
    for (size_t c = 0; c < columns.size(); ++c) {
        if (c)
            out += ',';
        out += "{\"name\":";
        json::append_string(out, columns[c].name);
        out += ",\"type\":";
        json::append_string(out, columns[c].type);
        out += columns[c].numeric ? ",\"numeric\":true" : ",\"numeric\":false";
        // The byte_codes member is written only when true.
        out += columns[c].byte_codes ? ",\"byte_codes\":true}" : "}";
    }
    out += "],\"rows\":";
    append_uint(out, rows);
    out += ",\"affected\":";
    // No affected count is written as JSON null.
    if (affected)
        append_uint(out, *affected);
    else
        out += "null";
    out += ",\"messages\":[";
    for (size_t m = 0; m < messages.size(); ++m) {
        if (m)
            out += ',';
        json::append_string(out, messages[m]);
    }
    out += "],\"elapsed_ms\":";
    out += json::format_double(elapsed_ms);
    out += truncated ? ",\"truncated\":true" : ",\"truncated\":false";
    out += ",\"statements\":";
    append_uint(out, statements);
    // Only a table page has one; the members the contract fixes keep their order around it.
    if (!definition.empty())
        out += ",\"definition\":" + definition;
    out += ",\"hidden_leading\":";
    append_uint(out, hidden_leading);
    out += '}';
    return out;
}

}  // namespace ovrin::result
