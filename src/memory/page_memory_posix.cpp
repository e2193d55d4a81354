#include <sys/mman.h>

#include <cstdint>

#include "memory/page_memory.h"

namespace quorrel::page_memory {
namespace {

constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;

// Huge pages are handed out only where the system's setting allows it
// ("madvise" mode is common): ask for them on every large block.
void advise_huge(void* block, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
  if (bytes >= HUGE_PAGE) (void)madvise(block, bytes, MADV_HUGEPAGE);
#else
  (void)block, (void)bytes;
#endif
}

}  // namespace

void* allocate(std::size_t bytes) {
  // Over-map by one huge page and trim, so that the block starts on a huge
  // page boundary and all of it can be backed by huge pages.
  if (bytes > SIZE_MAX - HUGE_PAGE) return nullptr;
  const std::size_t mapped = bytes + HUGE_PAGE;
  void* raw = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + HUGE_PAGE - 1) & ~(std::uintptr_t{HUGE_PAGE} - 1);
  if (aligned > start) munmap(raw, aligned - start);
  const std::uintptr_t tail = aligned + bytes;
  const std::uintptr_t end = start + mapped;
  const std::size_t page = 4096;
  const std::uintptr_t tail_page = (tail + page - 1) & ~(std::uintptr_t{page} - 1);
  if (end > tail_page) munmap(reinterpret_cast<void*>(tail_page), end - tail_page);
  void* block = reinterpret_cast<void*>(aligned);
  advise_huge(block, bytes);
  return block;
}

void* resize(void* block, std::size_t old_bytes, std::size_t, std::size_t new_bytes) {
  // mremap moves page tables, not bytes.
  void* moved = mremap(block, old_bytes, new_bytes, MREMAP_MAYMOVE);
  if (moved == MAP_FAILED) return nullptr;
  advise_huge(moved, new_bytes);
  return moved;
}

void release(void* block, std::size_t bytes) { munmap(block, bytes); }

bool populate(void* start, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  return madvise(start, bytes, MADV_POPULATE_WRITE) == 0;
#else
  (void)start, (void)bytes;
  return false;
#endif
}

void discard(void* block, std::size_t bytes) {
  // Freed at once (MADV_FREE would keep them until memory runs short): the
  // pages go straight back to the free lists, where the next allocation (the
  // file's cache while the body is written out) finds them instead of taking
  // as much memory again.
  const std::size_t whole = bytes & ~std::size_t{4095};
  if (whole > 0) (void)madvise(block, whole, MADV_DONTNEED);
}

}  // namespace quorrel::page_memory
