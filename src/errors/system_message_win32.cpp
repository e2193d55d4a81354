/*
 * Connects the shared message algorithm to FormatMessageW and sorts Windows error codes into
 * IoKind values. For a text, the two platform calls are wrapped in a MessageLookup that lives for
 * one call, and system_message_with decides which table to ask and what to do on failure. The
 * sorting is a separate step that uses the number alone.
 */
#include <windows.h>

#include "errors/io_failure.h"
#include "errors/system_message.h"

namespace quorrel {

std::string system_message(std::int32_t code) {
  MessageLookup lookup;
  // This handle adds no reference to the module, so there is nothing to free afterwards.
  HMODULE ntdll = GetModuleHandleW(L"NTDLL.DLL");
  lookup.ntdll_loaded = ntdll != nullptr;
  lookup.format = [ntdll](std::int32_t looked_up, bool from_ntdll, std::span<char16_t> buffer) {
    // Many system messages contain placeholders such as %1. No arguments are passed here, so the
    // placeholders must be left in the text instead of being filled in.
    DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    // The system flag stays set, so a code missing from the module's table is still searched for
    // in the system's.
    if (from_ntdll) flags |= FORMAT_MESSAGE_FROM_HMODULE;
    // The size is counted in UTF-16 units, not bytes, and language 0 selects the default search
    // order for languages.
    return static_cast<std::uint32_t>(FormatMessageW(
        flags, from_ntdll ? ntdll : nullptr, static_cast<DWORD>(looked_up), 0,
        reinterpret_cast<wchar_t*>(buffer.data()), static_cast<DWORD>(buffer.size()), nullptr));
  };
  lookup.last_error = [] { return static_cast<std::int32_t>(GetLastError()); };
  return system_message_with(code, lookup);
}

// Win32 and Winsock codes fit in one switch because their numbers don't overlap: access denied is
// 5 in the first and 10013 in the second, and both give PermissionDenied.
IoKind io_kind_of_system_code(std::int32_t code) {
  switch (code) {
    case ERROR_ACCESS_DENIED:
    case WSAEACCES:
      return IoKind::PermissionDenied;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return IoKind::NotFound;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return IoKind::AlreadyExists;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return IoKind::BrokenPipe;
    case ERROR_INVALID_PARAMETER:
    case WSAEINVAL:
      return IoKind::InvalidInput;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return IoKind::OutOfMemory;
    case ERROR_SEM_TIMEOUT:
    case WAIT_TIMEOUT:
    case ERROR_TIMEOUT:
    case WSAETIMEDOUT:
      return IoKind::TimedOut;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return IoKind::StorageFull;
    // A sharing violation is what stage_installer meets when another process has the file open for
    // writing at the moment of the hold.
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_BUSY:
      return IoKind::ResourceBusy;
    case ERROR_DIRECTORY:
      return IoKind::NotADirectory;
    case ERROR_DIR_NOT_EMPTY:
      return IoKind::DirectoryNotEmpty;
    case ERROR_WRITE_PROTECT:
      return IoKind::ReadOnlyFilesystem;
    case ERROR_FILE_TOO_LARGE:
      return IoKind::FileTooLarge;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
      return IoKind::InvalidFilename;
    case ERROR_CALL_NOT_IMPLEMENTED:
    case ERROR_NOT_SUPPORTED:
      return IoKind::Unsupported;
    case ERROR_HANDLE_EOF:
      return IoKind::UnexpectedEof;
    case ERROR_POSSIBLE_DEADLOCK:
      return IoKind::Deadlock;
    case ERROR_NOT_SAME_DEVICE:
      return IoKind::CrossesDevices;
    case ERROR_TOO_MANY_LINKS:
      return IoKind::TooManyLinks;
    case WSAEINTR:
      return IoKind::Interrupted;
    case WSAEWOULDBLOCK:
      return IoKind::WouldBlock;
    case WSAEADDRINUSE:
      return IoKind::AddrInUse;
    case WSAEADDRNOTAVAIL:
      return IoKind::AddrNotAvailable;
    case WSAECONNABORTED:
      return IoKind::ConnectionAborted;
    case WSAECONNREFUSED:
      return IoKind::ConnectionRefused;
    case WSAECONNRESET:
      return IoKind::ConnectionReset;
    case WSAENOTCONN:
      return IoKind::NotConnected;
    case WSAEHOSTUNREACH:
      return IoKind::HostUnreachable;
    case WSAENETUNREACH:
      return IoKind::NetworkUnreachable;
    case WSAENETDOWN:
      return IoKind::NetworkDown;
    // Code 681, which the staging code reports for a reparse point, has no case and ends here, so
    // its text tells more than its kind.
    default:
      return IoKind::Uncategorized;
  }
}

}  // namespace quorrel
