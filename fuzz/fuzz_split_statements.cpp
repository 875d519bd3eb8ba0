// The splitter on arbitrary bytes under both rule sets: ranges are non-empty, in bounds,
// ascending and non-overlapping, never start or end on blank space, fall on character
// boundaries of valid UTF-8, and the same text always splits the same way. What reads the
// statements' settings of client_encoding off their tokens (E'' escapes too) stays inside them.
#include "sql/encoding_settings.h"
#include "sql/split_statements.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

bool ascii_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

bool valid_utf8(std::string_view s)
{
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2
            : (c >> 4) == 0xE                     ? 3
            : (c >> 3) == 0x1E                    ? 4
                                                  : 0;
        if (n == 0 || i + n > s.size())
            return false;
        for (size_t k = 1; k < n; ++k)
            if (!continuation(static_cast<unsigned char>(s[i + k])))
                return false;
        i += n;
    }
    return true;
}

void check(std::string_view text, bool postgres, bool utf8)
{
    const auto ranges = ovrin::sql::split_statements(text, postgres);
    size_t previous_end = 0;
    for (const auto& [start, end] : ranges) {
        if (!(start < end && end <= text.size() && start >= previous_end))
            std::abort();
        const auto first = static_cast<unsigned char>(text[start]);
        const auto last = static_cast<unsigned char>(text[end - 1]);
        if (ascii_space(first) || ascii_space(last))
            std::abort();
        if (utf8 && (continuation(first) || (end < text.size() && continuation(static_cast<unsigned char>(text[end])))))
            std::abort();
        previous_end = end;
    }
    if (ovrin::sql::split_statements(text, postgres) != ranges)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const bool utf8 = valid_utf8(text);
    check(text, false, utf8);
    check(text, true, utf8);
    (void)ovrin::sql::encoding_settings(text);
    return 0;
}
