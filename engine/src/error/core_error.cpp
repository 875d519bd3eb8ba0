/*
 * Serializes an error record as a JSON object with its code, its fingerprint when present, and its
 * message, escaping each string through the JSON writer.
 */
#include "error/core_error.h"

#include "json/writer.h"

namespace ovrin::error {

std::string to_json(const CoreError& error) noexcept
{
    try {
        std::string out = "{\"error\":{\"code\":";
        json::append_string(out, error.code);
        if (error.fingerprint) {
            out += ",\"fingerprint\":";
            json::append_string(out, *error.fingerprint);
        }
        out += ",\"message\":";
        json::append_string(out, error.message);
        out += "}}";
        return out;
    } catch (...) {
        return R"({"error":{"code":"INTERNAL","message":"out of memory"}})";
    }
}

}  // namespace ovrin::error
