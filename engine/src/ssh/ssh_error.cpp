/*
 * Turns libssh failures into the engine's SSH connect error, and rewrites libssh's refusal of a
 * channel open as a fixed sentence that names the server's reason code.
 */
#include "ssh/ssh_error.h"

#include <charconv>

namespace ovrin::error {

CoreError from_ssh(std::string_view description)
{
    return CoreError::make(code::ssh_connect, "SSH: " + std::string(description));
}

CoreError from_ssh(ssh_session session)
{
    // A null session or an empty error text both give "unknown error", so the message never stops
    // at the bare "SSH: " prefix.
    const char* text = session ? ssh_get_error(session) : nullptr;
    return from_ssh(text && *text ? std::string_view(text) : std::string_view("unknown error"));
}

}  // namespace ovrin::error

namespace ovrin::ssh {

std::string channel_refusal_text(std::string_view client_text)
{
    constexpr std::string_view marker = "error (";
    auto at = client_text.find(marker);
    if (at == std::string_view::npos)
        return std::string(client_text);
    const char* first = client_text.data() + at + marker.size();
    const char* last = client_text.data() + client_text.size();
    unsigned reason = 0;
    auto [end, ec] = std::from_chars(first, last, reason);
    // If anything other than digits closed by ')' follows the marker, the client's text is kept
    // whole. "error (2)" gives "Failed to open channel (ConnectFailed)", and "error (9)" gives
    // "Failed to open channel (Unknown(9))".
    if (ec != std::errc() || end == last || *end != ')')
        return std::string(client_text);
    std::string name;
    switch (reason) {
    case 1: name = "AdministrativelyProhibited"; break;
    case 2: name = "ConnectFailed"; break;
    case 3: name = "UnknownChannelType"; break;
    case 4: name = "ResourceShortage"; break;
    default: name = "Unknown(" + std::to_string(reason) + ")"; break;
    }
    return "Failed to open channel (" + name + ")";
}

}  // namespace ovrin::ssh
