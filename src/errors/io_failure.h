#pragma once
// IoFailure: a failure of an operating-system operation (file, process,
// socket), and its one-line text.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace quorrel {

// The I/O kinds, in the order of their descriptions. The kind decides
// behaviour (a write failing with Interrupted is retried); only the kind-only
// form shows it.
enum class IoKind : std::uint8_t {
  NotFound,
  PermissionDenied,
  ConnectionRefused,
  ConnectionReset,
  HostUnreachable,
  NetworkUnreachable,
  ConnectionAborted,
  NotConnected,
  AddrInUse,
  AddrNotAvailable,
  NetworkDown,
  BrokenPipe,
  AlreadyExists,
  WouldBlock,
  NotADirectory,
  IsADirectory,
  DirectoryNotEmpty,
  ReadOnlyFilesystem,
  FilesystemLoop,
  StaleNetworkFileHandle,
  InvalidInput,
  InvalidData,
  TimedOut,
  WriteZero,
  StorageFull,
  NotSeekable,
  QuotaExceeded,
  FileTooLarge,
  ResourceBusy,
  ExecutableFileBusy,
  Deadlock,
  CrossesDevices,
  TooManyLinks,
  InvalidFilename,
  ArgumentListTooLong,
  Interrupted,
  Unsupported,
  UnexpectedEof,
  OutOfMemory,
  InProgress,
  Other,
  Uncategorized,
};

inline constexpr int IO_KIND_COUNT = 42;

// The fixed description of a kind ("write zero", "operation interrupted").
std::string_view io_kind_description(IoKind kind);

// The kind that the platform assigns to one of its error codes (a Windows
// error or Winsock code on Windows, an errno value elsewhere).
IoKind io_kind_of_system_code(std::int32_t code);

// One of four forms: a system error code, a kind alone, a kind with a fixed
// text, or a kind wrapping an inner failure's text. A plain value; copying
// is cheap except for the texts.
class IoFailure {
 public:
  enum class Form : std::uint8_t { SystemCode, KindOnly, FixedMessage, Wrapped };

  static IoFailure from_system_code(std::int32_t code);
  // A code thrown by the C++ library (std::system_error), by its category:
  // the system category holds the system's own codes; the generic category
  // holds C library errno values (the thread library reports those), which
  // are the system's codes on POSIX systems but not on Windows, where they
  // get the C library's text instead of the Windows message of the same
  // number; any other category gets its own text.
  static IoFailure from_error_code(const std::error_code& code);
  static IoFailure from_kind(IoKind kind);
  static IoFailure fixed(IoKind kind, std::string message);
  // `inner_text` is the inner failure's own rendered text.
  static IoFailure wrapped(IoKind kind, std::string inner_text);

  Form form() const { return form_; }
  IoKind kind() const { return kind_; }
  std::int32_t code() const { return code_; }
  const std::string& message() const { return message_; }

 private:
  IoFailure(Form form, IoKind kind, std::int32_t code, std::string message)
      : form_(form), kind_(kind), code_(code), message_(std::move(message)) {}

  // Initialised here as well, so that no compiler sees a member read before
  // it is set when a failure is moved through a variant.
  Form form_ = Form::KindOnly;
  IoKind kind_ = IoKind::Other;
  std::int32_t code_ = 0;
  std::string message_;
};

// The failure's one-line text: for a system code, the system message, " (os
// error ", the code and ")"; otherwise the description, the fixed text or
// the inner text alone. Never fails.
std::string render_io_failure(const IoFailure& failure);

// The system's message for an error code with trailing white space removed,
// or an "OS Error ..." text when the system has none (Windows); the C
// library's text elsewhere.
std::string system_message(std::int32_t code);

}  // namespace quorrel
