#include "result/mapped_array.h"

#include <sys/mman.h>
#include <unistd.h>

#include <new>

namespace ovrin::result::detail {

size_t page_round(size_t bytes) {
  static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}

void* remap(void* old, size_t old_bytes, size_t bytes) {
  void* p = old ? mremap(old, old_bytes, bytes, MREMAP_MAYMOVE)
                : mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return p;
}

void unmap(void* p, size_t bytes) { munmap(p, bytes); }

}  // namespace ovrin::result::detail
