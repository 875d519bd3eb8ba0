/*
 * Builds the compact error record by appending the escaped code, the optional fingerprint and the
 * message; any exception while building returns a fixed internal out-of-memory record instead.
 */
#include "json/error_record.h"

#include "json/writer.h"

namespace ovrin::json {

std::string error_record(const CoreError& error) noexcept
{
    try {
        std::string out = "{\"error\":{\"code\":";
        append_string(out, error.code);
        if (error.fingerprint) {
            out += ",\"fingerprint\":";
            append_string(out, *error.fingerprint);
        }
        out += ",\"message\":";
        append_string(out, error.message);
        out += "}}";
        return out;
    } catch (...) {
        return R"({"error":{"code":"INTERNAL","message":"out of memory"}})";
    }
}

}  // namespace ovrin::json
