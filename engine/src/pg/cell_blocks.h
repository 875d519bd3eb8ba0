// A result's cells gathered in page-backed blocks while they arrive, then moved into the
// result store at its exact size, each block given back as soon as it is copied. Growing
// the store's own buffers would instead hold up to twice the result (and copy it again
// to shrink), which for a large result is most of the memory a query costs.
#pragma once

#include "result/result_set.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace ovrin::pg {

class ByteBlocks {
 public:
  ByteBlocks() = default;
  ByteBlocks(ByteBlocks&& other) noexcept;
  ByteBlocks& operator=(ByteBlocks&& other) noexcept;
  ~ByteBlocks();

  void append(const void* data, size_t n) {
    if (!blocks_.empty() && blocks_.back().capacity - blocks_.back().used >= n) {
      Block& b = blocks_.back();
      std::memcpy(b.data + b.used, data, n);
      b.used += n;
      size_ += n;
      return;
    }
    append_slow(data, n);
  }
  size_t size() const { return size_; }
  // Calls sink(pointer, length) for each block in order, releasing each after the call.
  template <class Sink>
  void drain(Sink&& sink) {
    for (auto& b : blocks_) {
      sink(b.data, b.used);
      release(b);
    }
    blocks_.clear();
    size_ = 0;
  }

 private:
  struct Block {
    char* data = nullptr;
    size_t used = 0;
    size_t capacity = 0;
  };
  void append_slow(const void* data, size_t n);
  static void release(Block& b);
  std::vector<Block> blocks_;
  size_t size_ = 0;
};

class CellBlocks {
 public:
  void push_text(std::string_view bytes) {
    text_.append(bytes.data(), bytes.size());
    end_ += bytes.size();
    ends_.append(&end_, sizeof end_);
    ++cells_;
  }
  void push_null() {
    const uint64_t word = cells_ / 64;
    if (nulls_.size() <= word) nulls_.resize(word + 1, 0);
    nulls_[word] |= uint64_t{1} << (cells_ % 64);
    ends_.append(&end_, sizeof end_);
    ++cells_;
  }
  // Moves every cell into set, whose text, ends and nulls must be empty.
  void move_into(result::ResultSet& set);

 private:
  ByteBlocks text_;
  ByteBlocks ends_;
  std::vector<uint64_t> nulls_;
  uint64_t end_ = 0;
  uint64_t cells_ = 0;
};

}  // namespace ovrin::pg
