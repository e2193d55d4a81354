#include <windows.h>

#include <cstring>

#include "download/page_memory.h"

namespace quorrel::page_memory {

void* allocate(std::size_t bytes) {
  return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void* resize(void* block, std::size_t, std::size_t used, std::size_t new_bytes) {
  // Growth happens only when the server gave no length (or a wrong one);
  // the copy is of what arrived so far.
  void* grown = allocate(new_bytes);
  if (grown == nullptr) return nullptr;
  std::memcpy(grown, block, used);
  VirtualFree(block, 0, MEM_RELEASE);
  return grown;
}

void release(void* block, std::size_t) { VirtualFree(block, 0, MEM_RELEASE); }

void discard(void*, std::size_t) {}

bool populate(void*, std::size_t) { return false; }

}  // namespace quorrel::page_memory
