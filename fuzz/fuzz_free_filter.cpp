// The free-filter check on arbitrary bytes under both rule sets: it never fails to answer,
// gives the same verdict twice, and what it lets through is closed in itself: the filter
// put in parentheses, or joined with itself, still passes (nothing it accepts can leave a
// string, comment or parenthesis open behind it).
#include "sql/free_filter.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void check(std::string_view filter, bool postgres)
{
    const bool passes = ovrin::sql::check_free_filter(filter, postgres).ok();
    if (passes != ovrin::sql::check_free_filter(filter, postgres).ok())
        std::abort();
    if (!passes)
        return;
    const std::string text(filter);
    if (!ovrin::sql::check_free_filter("(" + text + ")", postgres).ok())
        std::abort();
    if (!ovrin::sql::check_free_filter(text + " AND (" + text + ")", postgres).ok())
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check(text, false);
    check(text, true);
    return 0;
}
