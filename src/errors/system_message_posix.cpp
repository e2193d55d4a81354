/*
 * Describes an errno value in two independent ways: as text for the user, and as an IoKind that
 * code can branch on. Both work from the number passed in and never read errno, so a caller has to
 * save errno before another call can change it.
 */
#include <errno.h>
#include <string.h>

#include "errors/io_failure.h"
#include "errors/system_message.h"

namespace quorrel {

// The stand-in's system messages are the C library's texts for errno values.
std::string system_message(std::int32_t code) {
  // The buffer is local to the call, so the text is copied into a string before it goes out of
  // scope. A number the C library doesn't know still gives a text, "Unknown error" and the number.
  char buffer[512];
  // GNU strerror_r returns the text, which may or may not live in `buffer`.
  std::string text = strerror_r(code, buffer, sizeof buffer);
  trim_message_end(text);
  return text;
}

// Codes that mean the same to a caller share a kind, for example EACCES and EPERM.
IoKind io_kind_of_system_code(std::int32_t code) {
  switch (code) {
    case ENOENT:
      return IoKind::NotFound;
    case EACCES:
    case EPERM:
      return IoKind::PermissionDenied;
    case ECONNREFUSED:
      return IoKind::ConnectionRefused;
    case ECONNRESET:
      return IoKind::ConnectionReset;
    case EHOSTUNREACH:
      return IoKind::HostUnreachable;
    case ENETUNREACH:
      return IoKind::NetworkUnreachable;
    case ECONNABORTED:
      return IoKind::ConnectionAborted;
    case ENOTCONN:
      return IoKind::NotConnected;
    case EADDRINUSE:
      return IoKind::AddrInUse;
    case EADDRNOTAVAIL:
      return IoKind::AddrNotAvailable;
    case ENETDOWN:
      return IoKind::NetworkDown;
    case EPIPE:
      return IoKind::BrokenPipe;
    case EEXIST:
      return IoKind::AlreadyExists;
    // On Linux EAGAIN has the same value, so it lands here too, and a case of its own would be a
    // duplicate label that doesn't compile.
    case EWOULDBLOCK:
      return IoKind::WouldBlock;
    case ENOTDIR:
      return IoKind::NotADirectory;
    case EISDIR:
      return IoKind::IsADirectory;
    case ENOTEMPTY:
      return IoKind::DirectoryNotEmpty;
    case EROFS:
      return IoKind::ReadOnlyFilesystem;
    case ELOOP:
      return IoKind::FilesystemLoop;
    case ESTALE:
      return IoKind::StaleNetworkFileHandle;
    case EINVAL:
      return IoKind::InvalidInput;
    case ETIMEDOUT:
      return IoKind::TimedOut;
    case ENOSPC:
      return IoKind::StorageFull;
    case ESPIPE:
      return IoKind::NotSeekable;
    case EDQUOT:
      return IoKind::QuotaExceeded;
    case EFBIG:
      return IoKind::FileTooLarge;
    case EBUSY:
      return IoKind::ResourceBusy;
    case ETXTBSY:
      return IoKind::ExecutableFileBusy;
    case EDEADLK:
      return IoKind::Deadlock;
    case EXDEV:
      return IoKind::CrossesDevices;
    case EMLINK:
      return IoKind::TooManyLinks;
    case ENAMETOOLONG:
      return IoKind::InvalidFilename;
    case E2BIG:
      return IoKind::ArgumentListTooLong;
    // The write and read loops in staging repeat a call that failed with this kind, while other
    // kinds end them.
    case EINTR:
      return IoKind::Interrupted;
    case ENOSYS:
    case EOPNOTSUPP:
      return IoKind::Unsupported;
    case ENOMEM:
      return IoKind::OutOfMemory;
    case EINPROGRESS:
      return IoKind::InProgress;
    // Zero and codes without a case end here, so this kind says nothing about the cause.
    default:
      return IoKind::Uncategorized;
  }
}

}  // namespace quorrel
