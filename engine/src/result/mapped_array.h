// A growing array in memory mapped straight from the system. It grows by remapping its
// pages, so nothing is ever copied to grow and no second copy is ever held: a result's
// store stays near its own size at its peak. Trivially copyable element types only.
#pragma once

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
}  // namespace detail

template <class T>
class MappedArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  MappedArray() = default;
  MappedArray(MappedArray&& o) noexcept : data_(o.data_), size_(o.size_), capacity_(o.capacity_) {
    o.data_ = nullptr;
    o.size_ = o.capacity_ = 0;
  }
  MappedArray& operator=(MappedArray&& o) noexcept {
    if (this != &o) {
      release();
      data_ = o.data_;
      size_ = o.size_;
      capacity_ = o.capacity_;
      o.data_ = nullptr;
      o.size_ = o.capacity_ = 0;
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

  void push_back(const T& v) {
    if (size_ == capacity_) grow(1);
    data_[size_++] = v;
  }
  void append(const T* p, size_t n) {
    if (n == 0) return;
    std::memcpy(extend(n), p, n * sizeof(T));
  }
  // n more elements at the end, left for the caller to write.
  T* extend(size_t n) {
    if (n > capacity_ - size_) grow(n);
    T* out = data_ + size_;
    size_ += n;
    return out;
  }
  void clear() { size_ = 0; }
  void reserve(size_t n) {
    if (n > capacity_) resize_capacity(n);
  }
  // Gives back the whole pages past the end.
  void shrink_to_fit() {
    if (size_ == 0) {
      release();
      return;
    }
    const size_t fit = detail::page_round(size_ * sizeof(T)) / sizeof(T);
    if (fit < capacity_) resize_capacity(fit);
  }

 private:
  static const T* empty() {
    alignas(T) static const unsigned char none[sizeof(T)] = {};
    return reinterpret_cast<const T*>(none);
  }
  void grow(size_t more) {
    size_t want = capacity_ ? capacity_ * 2 : 4096 / sizeof(T);
    if (want - size_ < more) want = size_ + more;
    resize_capacity(want);
  }
  void resize_capacity(size_t n) {
    const size_t bytes = detail::page_round(n * sizeof(T));
    data_ = static_cast<T*>(detail::remap(data_, capacity_ * sizeof(T), bytes));
    capacity_ = bytes / sizeof(T);
  }
  void release() {
    if (data_) detail::unmap(data_, capacity_ * sizeof(T));
    data_ = nullptr;
    size_ = capacity_ = 0;
  }

  T* data_ = nullptr;
  size_t size_ = 0;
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
