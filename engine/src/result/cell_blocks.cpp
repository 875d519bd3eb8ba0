#include "result/cell_blocks.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <utility>

namespace ovrin::result {

BlockBytes::BlockBytes(BlockBytes&& other) noexcept
    : blocks_(std::move(other.blocks_)), cur_(other.cur_), end_(other.end_) {
  other.blocks_.clear();
  other.cur_ = other.end_ = nullptr;
}

BlockBytes& BlockBytes::operator=(BlockBytes&& other) noexcept {
  if (this != &other) {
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

namespace {
// Faults the pages of a fresh buffer in with one call instead of one trap per page.
void populate(void* data, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto first = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
  const auto last = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(page - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
#endif
}
}  // namespace

void CellBlocks::move_into(ResultSet& set) {
  // Reserving first maps the final buffers without touching them; each block's room is
  // faulted in just before it is filled, while the block it comes from is still held:
  // at most one block more than the result at any time.
  set.text.reserve(text_.size());
  text_.drain([&](std::string_view piece) {
    populate(set.text.data() + set.text.size(), piece.size());
    set.text.append(piece);
  });
  set.ends.reserve(cells_);
  ends_.drain([&](std::string_view piece) {
    populate(set.ends.data() + set.ends.size(), piece.size());
    // Blocks are page-aligned, so their offsets can be read in place.
    const auto* first = reinterpret_cast<const uint64_t*>(piece.data());
    set.ends.insert(set.ends.end(), first, first + piece.size() / sizeof(uint64_t));
  });
  set.nulls = std::move(nulls_);
  nulls_.clear();
  text_size_ = 0;
  cells_ = 0;
}

}  // namespace ovrin::result
