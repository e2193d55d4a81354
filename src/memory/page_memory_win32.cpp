#include <windows.h>

#include <cstdint>
#include <cstring>

#include "memory/page_memory.h"

namespace quorrel::page_memory {
namespace {

// A block that has to grow (the server gave no length, or a wrong one) moves
// once into a reservation of this much address space and from then on grows
// in place by committing more of it: no copy of what arrived, and never the
// old and the new block in memory at once. Address space is plentiful in a
// 64-bit process; reserved pages cost neither memory nor commit charge.
static_assert(sizeof(void*) == 8, "the growth reservation assumes a 64-bit process");
constexpr std::size_t GROWTH_RESERVE = std::size_t{1} << 36;

std::size_t round_to_pages(std::size_t bytes) {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  const std::size_t page = info.dwPageSize;
  return bytes > SIZE_MAX - page ? SIZE_MAX : (bytes + page - 1) / page * page;
}

// Commits [block, block + new_bytes) when the block's own reservation reaches
// that far; `committed` bytes of it already are.
bool commit_in_place(void* block, std::size_t committed, std::size_t new_bytes) {
  auto* const base = static_cast<std::uint8_t*>(block);
  const std::size_t from = round_to_pages(committed);
  if (from >= new_bytes) return true;
  MEMORY_BASIC_INFORMATION region{};
  if (VirtualQuery(base + from, &region, sizeof region) != sizeof region) return false;
  if (region.AllocationBase != block || region.State != MEM_RESERVE ||
      region.RegionSize < new_bytes - from) {
    return false;
  }
  return VirtualAlloc(base + from, new_bytes - from, MEM_COMMIT, PAGE_READWRITE) != nullptr;
}

}  // namespace

void* allocate(std::size_t bytes) {
  return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void* resize(void* block, std::size_t old_bytes, std::size_t used, std::size_t new_bytes) {
  if (commit_in_place(block, old_bytes, new_bytes)) return block;
  // The first growth: a reservation with room, its front committed.
  void* grown = nullptr;
  if (new_bytes < GROWTH_RESERVE) {
    grown = VirtualAlloc(nullptr, GROWTH_RESERVE, MEM_RESERVE, PAGE_NOACCESS);
    if (grown != nullptr && VirtualAlloc(grown, new_bytes, MEM_COMMIT, PAGE_READWRITE) == nullptr) {
      VirtualFree(grown, 0, MEM_RELEASE);
      grown = nullptr;
    }
  }
  if (grown == nullptr) grown = allocate(new_bytes);
  if (grown == nullptr) return nullptr;
  std::memcpy(grown, block, used);
  VirtualFree(block, 0, MEM_RELEASE);
  return grown;
}

void release(void* block, std::size_t) { VirtualFree(block, 0, MEM_RELEASE); }

void discard(void*, std::size_t) {}

bool populate(void*, std::size_t) { return false; }

}  // namespace quorrel::page_memory
