// Where each cell of a result ends in its text, in 4 bytes a cell instead of 8: a big
// result's offsets are as large as its text, and every byte of them is memory the system
// has to hand over and zero. The high word of an offset only changes once per 4 GiB of
// text, so the cells where it goes up are listed apart.
#pragma once

#include "result/mapped_array.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace ovrin::result {

class CellEnds {
public:
    size_t size() const { return low_.size(); }
    uint64_t operator[](size_t i) const
    {
        uint64_t high = 0;
        if (!rises_.empty()) [[unlikely]]
            high = static_cast<uint64_t>(std::upper_bound(rises_.begin(), rises_.end(), i) - rises_.begin());
        return (high << 32) | low_[i];
    }
    uint64_t back() const { return (*this)[size() - 1]; }

    // Ends never go down: each is at least the one before.
    void push_back(uint64_t end)
    {
        if (end >= next_rise_) [[unlikely]]
            rise_to(end);
        low_.push_back(static_cast<uint32_t>(end));
    }
    // Keeps the first n ends.
    void truncate(size_t n)
    {
        low_.truncate(n);
        while (!rises_.empty() && rises_.back() >= n) {
            rises_.pop_back();
            next_rise_ -= uint64_t{1} << 32;
        }
    }
    void clear()
    {
        low_.clear();
        rises_.clear();
        next_rise_ = uint64_t{1} << 32;
    }
    void shrink_to_fit() { low_.shrink_to_fit(); }

private:
    void rise_to(uint64_t end)
    {
        while (end >= next_rise_) {
            rises_.push_back(low_.size());
            next_rise_ += uint64_t{1} << 32;
        }
    }

    MappedArray<uint32_t> low_;
    std::vector<uint64_t> rises_;  // rises_[k]: the first cell whose end is at least (k + 1) << 32
    uint64_t next_rise_ = uint64_t{1} << 32;
};

}  // namespace ovrin::result
