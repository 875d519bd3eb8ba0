// The middle value of a benchmark's rounds: of interleaved rounds, so one busy moment of a
// shared machine does not decide a ratio.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <vector>

inline double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// How many rounds to run: OVRIN_BENCH_ROUNDS where it is set, otherwise `fallback`.
inline int roundsOr(int fallback)
{
    const char* rounds = std::getenv("OVRIN_BENCH_ROUNDS");
    return rounds && *rounds ? std::max(1, std::atoi(rounds)) : fallback;
}
