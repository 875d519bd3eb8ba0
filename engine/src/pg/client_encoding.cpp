/*
 * Compares encoding names as the server does, picks the encoding a session keeps, and finds script
 * settings that would change it. It also words the failure texts. refused_encoding_setting goes
 * through sql::encoding_settings of a script and stops at the first setting that leaves the kept
 * encoding. Each *_text function builds one message from the encoding asked and the one kept.
 */
#include "pg/client_encoding.h"

#include "sql/encoding_settings.h"

namespace ovrin::pg {

namespace {

std::string shown(std::string_view encoding)
{
    // An empty asked encoding prints as '' so the message still reads.
    return encoding.empty() ? std::string("''") : std::string(encoding);
}

// An encoding name as the server looks it up: letters and digits only, in lower case.
std::string cleaned(std::string_view name)
{
    // For example "UTF-8" becomes "utf8" and "Unicode" becomes "unicode", then "utf8" below;
    // punctuation and non-ASCII bytes are dropped.
    std::string out;
    for (char c : name) {
        if (c >= 'A' && c <= 'Z')
            out += static_cast<char>(c - 'A' + 'a');
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            out += c;
    }
    return out == "unicode" ? "utf8" : out;
}

// The login asks for UTF8, which a RESET or DEFAULT goes back to.
constexpr std::string_view login_encoding = "UTF8";

}  // namespace

std::string kept_encoding(std::string_view server_encoding)
{
    // Only a server encoding naming SQL_ASCII in any spelling (e.g. "sql_ascii") keeps SQL_ASCII;
    // every other gives UTF8.
    return same_encoding(server_encoding, "SQL_ASCII") ? "SQL_ASCII" : "UTF8";
}

bool same_encoding(std::string_view a, std::string_view b)
{
    return cleaned(a) == cleaned(b);
}

std::optional<std::string> refused_encoding_setting(std::string_view script, std::string_view kept, bool startup)
{
    using To = sql::EncodingSetting::To;
    for (const sql::EncodingSetting& setting : sql::encoding_settings(script)) {
        // A DEFAULT target is compared as the UTF8 the login asked for.
        const std::string_view to = setting.to == To::default_ ? login_encoding : std::string_view(setting.name);
        // A setting to the kept encoding passes, e.g. 'utf-8' while keeping UTF8. An unknown
        // target never passes, since its value cannot be checked.
        if (setting.to != To::unknown && same_encoding(to, kept))
            continue;
        // An unknown target leaves asked empty, and the messages then omit the " to …" part.
        const std::string asked = setting.to == To::unknown ? std::string() : std::string(to);
        if (startup)
            return startup_encoding_text(asked, kept);
        return "The script sets client_encoding" + (asked.empty() ? std::string() : " to " + asked) + ", which Ovrin "
            + "does not follow: it keeps the connection's client encoding at " + std::string(kept) + ", so that text "
            + "crosses unchanged. Nothing of the script was run";
    }
    return std::nullopt;
}

std::string encoding_changed_text(std::string_view asked, std::string_view kept)
{
    return "The script set client_encoding to " + shown(asked) + ", which Ovrin does not follow: it keeps the "
        + "connection's client encoding at " + std::string(kept) + " and has set it back, so that text crosses "
        + "unchanged. The script ran, but what it returned is not shown";
}

std::string startup_encoding_text(std::string_view asked, std::string_view kept)
{
    return "The startup SQL sets client_encoding" + (asked.empty() ? std::string() : " to " + std::string(asked))
        + ", which Ovrin does not follow: it keeps the connection's client encoding at " + std::string(kept)
        + ". Remove that setting from the startup SQL";
}

std::string save_encoding_text(std::string_view asked, std::string_view kept)
{
    // The text ends in ": " so that the failed statement can follow it.
    return "A trigger or function set client_encoding to " + shown(asked) + " while this change ran, which Ovrin "
        + "does not follow: it keeps the connection's client encoding at " + std::string(kept) + " and has set it "
        + "back, so nothing was saved: ";
}

std::string read_encoding_text(std::string_view asked, std::string_view kept)
{
    return "A function set client_encoding to " + shown(asked) + " while Ovrin read from the database, which Ovrin "
        + "does not follow: it keeps the connection's client encoding at " + std::string(kept) + " and has set it "
        + "back, so what was read is not shown";
}

}  // namespace ovrin::pg
