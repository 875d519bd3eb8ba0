/*
 * Builds the REQUEST refusal for an unknown kind, cutting the kind to max_named_kind bytes first.
 */
#include "request/unknown_request.h"

#include "utf8/cut_text.h"

namespace ovrin::request {

CoreError unknown_request(std::string_view kind)
{
    return CoreError::make(code::request, "Unknown request " + utf8::cut_text(kind, max_named_kind));
}

}  // namespace ovrin::request
