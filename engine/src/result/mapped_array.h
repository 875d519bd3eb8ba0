// A growing array in memory mapped straight from the system. It grows by remapping its
// pages, so nothing is ever copied to grow and no second copy is ever held: a result's
// store stays near its own size at its peak. Trivially copyable element types only.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <type_traits>

namespace ovrin::result {

namespace detail {
// Maps (or remaps) to `bytes`, page-rounded; throws std::bad_alloc when it cannot.
void* remap(void* old, size_t old_bytes, size_t bytes);
void unmap(void* p, size_t bytes);
size_t page_round(size_t bytes);
// Faults the pages of [p, p + bytes) in with one call instead of one trap per page.
void populate(void* p, size_t bytes);

// Copies a few bytes without a call: most cells are short.
inline void copy_short(char* to, const char* from, size_t n)
{
    if (n >= 8) {
        std::memcpy(to, from, 8);
        std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(to, from, 4);
        std::memcpy(to + n - 4, from + n - 4, 4);
    } else if (n > 0) {
        to[0] = from[0];
        to[n / 2] = from[n / 2];
        to[n - 1] = from[n - 1];
    }
}
}  // namespace detail

template <class T>
class MappedArray {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    MappedArray() = default;
    MappedArray(MappedArray&& o) noexcept
        : data_(o.data_), size_(o.size_), ready_(o.ready_), capacity_(o.capacity_)
    {
        o.data_ = nullptr;
        o.size_ = o.ready_ = o.capacity_ = 0;
    }
    MappedArray& operator=(MappedArray&& o) noexcept
    {
        if (this != &o) {
            release();
            data_ = o.data_;
            size_ = o.size_;
            ready_ = o.ready_;
            capacity_ = o.capacity_;
            o.data_ = nullptr;
            o.size_ = o.ready_ = o.capacity_ = 0;
        }
        return *this;
    }
    MappedArray(const MappedArray&) = delete;
    MappedArray& operator=(const MappedArray&) = delete;
    ~MappedArray() { release(); }

    // Never null, even when empty: an empty text still has a pointer.
    const T* data() const { return data_ ? data_ : empty(); }
    T* data() { return data_ ? data_ : const_cast<T*>(empty()); }
    size_t size() const { return size_; }
    size_t capacity() const { return capacity_; }
    bool empty_array() const { return size_ == 0; }
    const T& operator[](size_t i) const { return data_[i]; }
    const T& back() const { return data_[size_ - 1]; }
    const T* begin() const { return data(); }
    const T* end() const { return data() + size_; }

    void push_back(const T& v)
    {
        if (size_ == ready_)
            make_ready(1);
        data_[size_++] = v;
    }
    void append(const T* p, size_t n)
    {
        if (n == 0)
            return;
        if constexpr (sizeof(T) == 1) {
            if (n <= 16) {
                detail::copy_short(reinterpret_cast<char*>(extend(n)), reinterpret_cast<const char*>(p), n);
                return;
            }
        }
        std::memcpy(extend(n), p, n * sizeof(T));
    }
    // n more elements at the end, left for the caller to write.
    T* extend(size_t n)
    {
        if (n > ready_ - size_)
            make_ready(n);
        T* out = data_ + size_;
        size_ += n;
        return out;
    }
    void clear() { size_ = 0; }
    void truncate(size_t n)
    {
        if (n < size_)
            size_ = n;
    }
    void reserve(size_t n)
    {
        if (n > capacity_)
            resize_capacity(n);
    }
    // Gives back the whole pages past the end.
    void shrink_to_fit()
    {
        if (size_ == 0) {
            release();
            return;
        }
        const size_t fit = detail::page_round(size_ * sizeof(T)) / sizeof(T);
        if (fit < capacity_)
            resize_capacity(fit);
    }

private:
    static const T* empty()
    {
        alignas(T) static const unsigned char none[sizeof(T)] = {};
        return reinterpret_cast<const T*>(none);
    }
    // Room for `more` elements past size_, its pages faulted in a step ahead.
    void make_ready(size_t more)
    {
        if (more > capacity_ - size_) {
            size_t want = capacity_ ? capacity_ * 2 : 4096 / sizeof(T);
            if (want - size_ < more)
                want = size_ + more;
            resize_capacity(want);
        }
        constexpr size_t step = (size_t{1} << 20) / sizeof(T);
        const size_t ready = std::min(capacity_, size_ + std::max(more, step));
        if (ready > ready_)
            detail::populate(data_ + ready_, (ready - ready_) * sizeof(T));
        ready_ = ready;
    }
    void resize_capacity(size_t n)
    {
        const size_t bytes = detail::page_round(n * sizeof(T));
        data_ = static_cast<T*>(detail::remap(data_, capacity_ * sizeof(T), bytes));
        capacity_ = bytes / sizeof(T);
        ready_ = std::min(ready_, capacity_);
    }
    void release()
    {
        if (data_)
            detail::unmap(data_, capacity_ * sizeof(T));
        data_ = nullptr;
        size_ = ready_ = capacity_ = 0;
    }

    T* data_ = nullptr;
    size_t size_ = 0;
    size_t ready_ = 0;  // [0, ready_) may be written without a check; never past capacity_
    size_t capacity_ = 0;
};

// The cell texts of a result, one after the other.
class TextArray : public MappedArray<char> {
public:
    using MappedArray<char>::append;
    void append(std::string_view s) { MappedArray<char>::append(s.data(), s.size()); }
    std::string_view view() const { return {data(), size()}; }
};

}  // namespace ovrin::result
