// What a benchmark makes of its rounds: the middle value (of interleaved rounds, so one busy
// moment of a shared machine does not decide a ratio), the worst, and the spread.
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

// The largest of the rounds (0 when there are none): the worst a goal must hold for.
inline double worst(const std::vector<double>& v)
{
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

// A measure over the rounds: its median, lowest and highest.
struct Spread {
    double median = 0, low = 0, high = 0;
};

template <class Round>
Spread spreadOf(const std::vector<Round>& rounds, double Round::*field)
{
    std::vector<double> values;
    for (const Round& r : rounds)
        values.push_back(r.*field);
    if (values.empty())
        return {};
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    return {median(values), *low, *high};
}

// How many rounds to run: OVRIN_BENCH_ROUNDS where it is set, otherwise `fallback`.
inline int roundsOr(int fallback)
{
    const char* rounds = std::getenv("OVRIN_BENCH_ROUNDS");
    return rounds && *rounds ? std::max(1, std::atoi(rounds)) : fallback;
}
