// A result's cells gathered in fixed blocks while they arrive, then moved into the result
// store at its exact size, each block given back as soon as it is copied. Growing the
// store's own buffers by doubling would hold up to three times the result at its peak
// (and copy it again to shrink); this stays near the size itself.
#pragma once

#include "result/result_set.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace ovrin::result {

// Bytes in blocks mapped straight from the system, so that giving one back lowers the
// process's memory at once whatever the allocator's thresholds are.
class BlockBytes {
 public:
  BlockBytes() = default;
  BlockBytes(BlockBytes&&) noexcept;
  BlockBytes& operator=(BlockBytes&&) noexcept;
  ~BlockBytes();

  void append(const void* data, size_t n) {
    // Before the first block cur_ is null, which memcpy may not be given even for 0 bytes.
    if (n == 0) return;
    if (n <= static_cast<size_t>(end_ - cur_)) {
      std::memcpy(cur_, data, n);
      cur_ += n;
    } else {
      append_slow(static_cast<const char*>(data), n);
    }
  }
  size_t size() const;
  // Calls sink(piece) for every block in order, releasing each one after it.
  template <class Sink>
  void drain(Sink sink) {
    for (size_t i = 0; i < blocks_.size(); ++i) {
      const size_t used = i + 1 == blocks_.size() ? static_cast<size_t>(cur_ - blocks_[i]) : block_size;
      sink(std::string_view(blocks_[i], used));
      release(i);
    }
    clear();
  }

 private:
  // A multiple of 8, so an end offset never straddles two blocks.
  static constexpr size_t block_size = size_t{1} << 20;
  void append_slow(const char* data, size_t n);
  void release(size_t i);
  void clear();

  std::vector<char*> blocks_;
  char* cur_ = nullptr;
  char* end_ = nullptr;
};

class CellBlocks {
 public:
  void push_text(std::string_view bytes) {
    text_.append(bytes.data(), bytes.size());
    text_size_ += bytes.size();
    ends_.append(&text_size_, sizeof text_size_);
    ++cells_;
  }
  void push_null() {
    const uint64_t word = cells_ / 64;
    if (nulls_.size() <= word) nulls_.resize(word + 1, 0);
    nulls_[word] |= uint64_t{1} << (cells_ % 64);
    ends_.append(&text_size_, sizeof text_size_);
    ++cells_;
  }
  // Moves the cells into set's text, ends and nulls (which must be empty).
  void move_into(ResultSet& set);

 private:
  BlockBytes text_;
  BlockBytes ends_;
  std::vector<uint64_t> nulls_;
  uint64_t text_size_ = 0;
  uint64_t cells_ = 0;
};

}  // namespace ovrin::result
