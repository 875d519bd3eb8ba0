#include "pg/client_encoding.h"

#include <algorithm>

namespace ovrin::pg {

namespace {

std::string shown(std::string_view encoding)
{
    return encoding.empty() ? std::string("''") : std::string(encoding);
}

}  // namespace

std::string kept_encoding(std::string_view server_encoding)
{
    return same_encoding(server_encoding, "SQL_ASCII") ? "SQL_ASCII" : "UTF8";
}

bool same_encoding(std::string_view a, std::string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; };
        return upper(x) == upper(y);
    });
}

std::string encoding_changed_text(std::string_view asked, std::string_view kept)
{
    return "The script set client_encoding to " + shown(asked) + ", which Ovrin does not follow: it keeps the "
        + "connection's client encoding at " + std::string(kept) + " and has set it back, so that text crosses "
        + "unchanged. The script ran, but what it returned is not shown";
}

std::string startup_encoding_text(std::string_view asked, std::string_view kept)
{
    return "The startup SQL set client_encoding to " + shown(asked) + ", which Ovrin does not follow: it keeps "
        + "the connection's client encoding at " + std::string(kept) + ". Remove that setting from the startup SQL";
}

}  // namespace ovrin::pg
