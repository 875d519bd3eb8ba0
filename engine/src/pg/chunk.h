// Bytes from the server on their way from the driver to a reply's reader. The buffer is
// never cleared: the socket fills it anyway, and clearing megabytes per hand-over cost
// more than reading them.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

namespace ovrin::pg {

class Chunk {
public:
    Chunk() = default;
    // Room for capacity bytes, none of them written yet; throws std::bad_alloc.
    explicit Chunk(size_t capacity)
        : data_(std::make_unique_for_overwrite<char[]>(capacity)), capacity_(capacity) {}

    char* data() { return data_.get(); }
    const char* data() const { return data_.get(); }
    size_t size() const { return size_; }
    size_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }
    std::string_view view() const { return {data_.get(), size_}; }

    // The first n bytes (n <= capacity) are the chunk's, written by whoever filled them.
    void set_size(size_t n) { size_ = n; }
    void clear() { size_ = 0; }
    void append(const char* p, size_t n)
    {
        if (n == 0)
            return;
        if (n > capacity_ - size_) {
            Chunk grown(std::max(size_ + n, capacity_ * 2));
            if (size_)
                std::memcpy(grown.data(), data(), size_);
            grown.size_ = size_;
            *this = std::move(grown);
        }
        std::memcpy(data() + size_, p, n);
        size_ += n;
    }

    Chunk(Chunk&& o) noexcept
        : data_(std::move(o.data_)), size_(std::exchange(o.size_, 0)), capacity_(std::exchange(o.capacity_, 0)) {}
    Chunk& operator=(Chunk&& o) noexcept
    {
        data_ = std::move(o.data_);
        size_ = std::exchange(o.size_, 0);
        capacity_ = std::exchange(o.capacity_, 0);
        return *this;
    }

private:
    std::unique_ptr<char[]> data_;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

// The driver reads up to read_size bytes at a time and hands over about batch_size at once.
inline constexpr size_t read_size = 256u << 10;
inline constexpr size_t batch_size = 1u << 20;

// Only read buffers of the usual size are kept for reuse; a big message's own buffer goes
// at once.
inline bool reusable(const Chunk& chunk)
{
    return chunk.capacity() >= batch_size + read_size && chunk.capacity() <= 2 * (batch_size + read_size);
}

}  // namespace ovrin::pg
