/*
 * Collects query cells in memory-mapped blocks. BlockBytes appends bytes into fixed-size anonymous
 * mappings, filling each one before it maps the next. CellBuffer keeps three streams: the cell
 * text, each cell's end offset, and a bitmap of null cells. move_into copies these into a
 * result::ResultSet and resets the counters.
 */
#include "sqlite/cell_buffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <new>
#include <utility>

namespace ovrin::sqlite {

// The source is left empty, so its destructor unmaps nothing this object now owns.
BlockBytes::BlockBytes(BlockBytes&& other) noexcept
    : blocks_(std::move(other.blocks_)), cur_(other.cur_), end_(other.end_) {
  other.blocks_.clear();
  other.cur_ = other.end_ = nullptr;
}

BlockBytes& BlockBytes::operator=(BlockBytes&& other) noexcept {
  if (this != &other) {
    // This object's own mappings are unmapped before it takes the other's, or they would stay
    // mapped with nothing pointing at them.
    for (size_t i = 0; i < blocks_.size(); ++i) release(i);
    blocks_ = std::move(other.blocks_);
    cur_ = other.cur_;
    end_ = other.end_;
    other.blocks_.clear();
    other.cur_ = other.end_ = nullptr;
  }
  return *this;
}

BlockBytes::~BlockBytes() {
  for (size_t i = 0; i < blocks_.size(); ++i) release(i);
}

size_t BlockBytes::size() const {
  if (blocks_.empty()) return 0;
  // Every block but the last is full, so with three blocks and 10 bytes in the last one the size
  // is 2 × block_size + 10.
  return (blocks_.size() - 1) * block_size + static_cast<size_t>(cur_ - blocks_.back());
}

void BlockBytes::append_slow(const char* data, size_t n) {
  while (n > 0) {
    if (cur_ == end_) {
      blocks_.push_back(nullptr);  // first, so that a failure here leaks no mapping
      void* p = mmap(nullptr, block_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p == MAP_FAILED) {
        blocks_.pop_back();
        throw std::bad_alloc();
      }
      blocks_.back() = static_cast<char*>(p);
      cur_ = blocks_.back();
      end_ = cur_ + block_size;
    }
    // A block with 3 bytes left and n = 10 takes 3 here, and the next pass maps a new block for
    // the other 7.
    const size_t piece = std::min(n, static_cast<size_t>(end_ - cur_));
    std::memcpy(cur_, data, piece);
    cur_ += piece;
    data += piece;
    n -= piece;
  }
}

void BlockBytes::release(size_t i) {
  if (blocks_[i]) munmap(blocks_[i], block_size);
  blocks_[i] = nullptr;
}

void BlockBytes::clear() {
  blocks_.clear();
  cur_ = end_ = nullptr;
}

void CellBuffer::push_null() {
  const uint64_t word = cells_ / 64;
  if (nulls_.size() <= word) nulls_.resize(word + 1, 0);
  // Cell 70 sets bit 6 of word 1. Its end offset repeats the current text size, so a null cell
  // spans no text.
  nulls_[word] |= uint64_t{1} << (cells_ % 64);
  ends_.append(&text_size_, sizeof text_size_);
  ++cells_;
}

void CellBuffer::move_into(result::ResultSet& set) {
  // Reserving first maps the final buffers without touching them; they fill as the
  // blocks drain, so the two never both hold everything.
  set.text.reserve(text_.size());
  text_.drain([&](std::string_view piece) { set.text.append(piece); });
  set.ends.reserve(cells_);
  ends_.drain([&](std::string_view piece) {
    const size_t old = set.ends.size();
    set.ends.resize(old + piece.size() / sizeof(uint64_t));
    std::memcpy(set.ends.data() + old, piece.data(), piece.size());
  });
  set.nulls = std::move(nulls_);
  nulls_.clear();
  text_size_ = 0;
  cells_ = 0;
}

}  // namespace ovrin::sqlite
