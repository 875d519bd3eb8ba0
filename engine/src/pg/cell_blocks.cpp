#include "pg/cell_blocks.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace ovrin::pg {

namespace {
// Whole pages from the system, so a released block leaves the process at once.
constexpr size_t block_size = 1u << 20;
}  // namespace

ByteBlocks::ByteBlocks(ByteBlocks&& other) noexcept
    : blocks_(std::move(other.blocks_)), size_(std::exchange(other.size_, 0)) {
  other.blocks_.clear();
}

ByteBlocks& ByteBlocks::operator=(ByteBlocks&& other) noexcept {
  if (this != &other) {
    for (auto& b : blocks_) release(b);
    blocks_ = std::move(other.blocks_);
    other.blocks_.clear();
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

ByteBlocks::~ByteBlocks() {
  for (auto& b : blocks_) release(b);
}

void ByteBlocks::release(Block& b) {
  if (b.data) munmap(b.data, b.capacity);
  b.data = nullptr;
}

void ByteBlocks::append_slow(const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    if (blocks_.empty() || blocks_.back().used == blocks_.back().capacity) {
      void* mem = mmap(nullptr, block_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (mem == MAP_FAILED) throw std::bad_alloc();
      blocks_.push_back({static_cast<char*>(mem), 0, block_size});
    }
    Block& b = blocks_.back();
    const size_t take = std::min(n, b.capacity - b.used);
    std::memcpy(b.data + b.used, p, take);
    b.used += take;
    p += take;
    n -= take;
    size_ += take;
  }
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

void CellBlocks::move_into(result::ResultSet& set) {
  // Each block's room is faulted in just before it is filled, while the block it comes
  // from is still held: at most one block more than the result at any time.
  set.text.reserve(text_.size());
  text_.drain([&](const char* p, size_t n) {
    populate(set.text.data() + set.text.size(), n);
    set.text.append(p, n);
  });
  set.ends.reserve(ends_.size() / sizeof(uint64_t));
  ends_.drain([&](const char* p, size_t n) {
    populate(set.ends.data() + set.ends.size(), n);
    const auto* first = reinterpret_cast<const uint64_t*>(p);
    set.ends.insert(set.ends.end(), first, first + n / sizeof(uint64_t));
  });
  set.nulls = std::move(nulls_);
}

}  // namespace ovrin::pg
