#include "result/mapped_array.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <new>

namespace ovrin::result::detail {

size_t page_round(size_t bytes)
{
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}

void* remap(void* old, size_t old_bytes, size_t bytes)
{
    void* p = old ? mremap(old, old_bytes, bytes, MREMAP_MAYMOVE)
                  : mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    // A big store is written once, front to back: huge pages fault it in with a trap per 2 MiB
    // instead of per page, which on a virtual machine's shadow page tables is most of a fetch's
    // cost. Below 2 MiB there is nothing to gain, and small results keep small pages.
    constexpr size_t huge = size_t{2} << 20;
    if (bytes >= huge)
        madvise(p, bytes, MADV_HUGEPAGE);
#endif
    return p;
}

void unmap(void* p, size_t bytes) { munmap(p, bytes); }

void populate(void* p, size_t bytes)
{
#ifdef MADV_POPULATE_WRITE
    const size_t page = page_round(1);
    const auto first = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
    const auto last = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(page - 1);
    if (last > first)
        madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
#else
    (void)p;
    (void)bytes;
#endif
}

}  // namespace ovrin::result::detail
