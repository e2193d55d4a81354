#pragma once
// Whole pages of memory for large bodies, obtained the way that makes first
// touches cheapest on each platform (transparent huge pages on Linux).

#include <cstddef>

namespace quorrel::page_memory {

// Bodies at least this large live in page memory; smaller ones on the heap.
inline constexpr std::size_t THRESHOLD = std::size_t{1} << 20;

// Zero-filled, readable and writable; nullptr when it cannot be had.
void* allocate(std::size_t bytes);

// Grows a block to `new_bytes`, keeping the first `used` bytes; may move it
// (without copying where the platform can remap). nullptr on failure, the
// old block then unchanged.
void* resize(void* block, std::size_t old_bytes, std::size_t used, std::size_t new_bytes);

void release(void* block, std::size_t bytes);

// Gives the memory of the whole pages among the first `bytes` of a block back
// to the system, keeping the block mapped (those bytes read as unspecified
// from then on). Nothing on Windows, where a block keeps its pages until it
// is released.
void discard(void* block, std::size_t bytes);

// Has the system back the given range of a block with pages now, without
// changing its contents (pages already there are left alone). False when the
// platform cannot, or refused.
bool populate(void* start, std::size_t bytes);

// Whether populate() can do anything here; where it cannot, nobody starts a
// thread to call it.
#ifdef _WIN32
inline constexpr bool CAN_POPULATE = false;
#else
inline constexpr bool CAN_POPULATE = true;
#endif

}  // namespace quorrel::page_memory
