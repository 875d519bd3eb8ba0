// The middle value of a benchmark's rounds: of interleaved rounds, so one busy moment of a
// shared machine does not decide a ratio.
#pragma once

#include <algorithm>
#include <vector>

inline double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}
