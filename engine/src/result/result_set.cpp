#include "result/result_set.h"

#include "json/writer.h"

#include <charconv>

namespace ovrin::result {

void ResultSet::shrink_to_fit()
{
    text.shrink_to_fit();
    ends.shrink_to_fit();
}

namespace {
void append_uint(std::string& out, uint64_t n)
{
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
        out += columns[c].numeric ? ",\"numeric\":true}" : ",\"numeric\":false}";
    }
    out += "],\"rows\":";
    append_uint(out, rows);
    out += ",\"affected\":";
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
    out += ",\"hidden_leading\":";
    append_uint(out, hidden_leading);
    out += '}';
    return out;
}

}  // namespace ovrin::result
