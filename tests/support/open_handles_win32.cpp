#include <windows.h>

#include <cstdint>
#include <vector>

#include "support/open_handles.h"

namespace quorrel::test {
namespace {

// The system's handle table (information class 16), as ntdll returns it.
struct HandleEntry {
  ULONG owner_pid;
  BYTE object_type;
  BYTE flags;
  USHORT value;
  PVOID object;
  ACCESS_MASK access;
};
struct HandleTable {
  ULONG count;
  HandleEntry entries[1];
};
using QuerySystemInformation = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
constexpr ULONG SYSTEM_HANDLE_INFORMATION = 16;
constexpr LONG STATUS_INFO_LENGTH_MISMATCH = static_cast<LONG>(0xC0000004);

// This process's entries in the system's handle table; -1 when it cannot
// be read.
int handles_in_system_table() {
  const auto query = reinterpret_cast<QuerySystemInformation>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
  if (query == nullptr) return -1;
  std::vector<std::uint8_t> buffer(1 << 16);
  for (int tries = 0; tries < 12; ++tries) {
    ULONG needed = 0;
    const LONG status =
        query(SYSTEM_HANDLE_INFORMATION, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
    if (status == STATUS_INFO_LENGTH_MISMATCH) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (status != 0) return -1;
    const auto* table = reinterpret_cast<const HandleTable*>(buffer.data());
    const DWORD self = ::GetCurrentProcessId();
    int count = 0;
    for (ULONG i = 0; i < table->count; ++i)
      if (table->entries[i].owner_pid == self) ++count;
    return count;
  }
  return -1;
}

}  // namespace

// A process always holds handles, so a count of 0 means the call is a
// stub (as under Wine 8): the system's handle table is read instead.
int open_handle_count() {
  DWORD count = 0;
  if (::GetProcessHandleCount(::GetCurrentProcess(), &count) && count > 0)
    return static_cast<int>(count);
  const int listed = handles_in_system_table();
  return listed > 0 ? listed : -1;
}

}  // namespace quorrel::test
