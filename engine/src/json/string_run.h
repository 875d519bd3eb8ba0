// How far a JSON string's text runs before a byte that ends it or needs more than a copy:
// the reader and the writer copy such runs whole, eight bytes tested at a time.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace ovrin::json {

namespace string_run_detail {

constexpr uint64_t ones = 0x0101010101010101ull;
constexpr uint64_t highs = 0x8080808080808080ull;

// The high bit of each byte of w below n (n <= 0x80); exact as to whether any is.
constexpr uint64_t below(uint64_t w, unsigned n) { return (w - ones * n) & ~w & highs; }
constexpr uint64_t equal(uint64_t w, unsigned char c) { return below(w ^ (ones * c), 1); }

inline uint64_t word_at(const char* p)
{
    uint64_t w;
    __builtin_memcpy(&w, p, 8);
    return w;
}

// The high bit of each byte of w that stops a run; exact as to whether any does.
inline uint64_t stop_bits(uint64_t w, bool high_stops)
{
    return equal(w, '"') | equal(w, '\\') | below(w, 0x20) | (high_stops ? w & highs : 0);
}

inline bool stops(unsigned char c, bool high_stops)
{
    return c == '"' || c == '\\' || c < 0x20 || (high_stops && c >= 0x80);
}

}  // namespace string_run_detail

// The length of the run from p (before end) free of '"', '\\' and control characters, and,
// when high_stops, of bytes above 0x7F; `high` collects the bytes of the run that are.
inline size_t string_run(const char* p, const char* end, bool high_stops, unsigned char& high)
{
    using namespace string_run_detail;
    const char* at = p;
    uint64_t high_bits = 0;
    for (; end - at >= 8; at += 8) {
        const uint64_t w = word_at(at);
        const uint64_t found = stop_bits(w, high_stops);
        if (found) {
            // The lowest byte flagged is always one that stops (a false flag only follows a
            // true one): on a little-endian machine that is the first of the eight.
            if constexpr (std::endian::native == std::endian::little) {
                const unsigned first = static_cast<unsigned>(__builtin_ctzll(found)) / 8;
                high_bits |= first == 0 ? 0 : w & (~0ull >> (64 - 8 * first));
                at += first;
                high |= static_cast<unsigned char>((high_bits & highs) ? 0x80 : 0);
                return static_cast<size_t>(at - p);
            }
            break;
        }
        high_bits |= w;
    }
    high |= static_cast<unsigned char>((high_bits & highs) ? 0x80 : 0);
    for (; at < end; ++at) {
        const auto c = static_cast<unsigned char>(*at);
        if (stops(c, high_stops))
            break;
        high |= c;
    }
    return static_cast<size_t>(at - p);
}

}  // namespace ovrin::json
