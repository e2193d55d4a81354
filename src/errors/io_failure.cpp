/*
 * Builds IoFailure values through named factories and renders them. Each factory fixes the form,
 * and the form alone decides which field the text is made from: the code, the kind or the stored
 * message. The kind is filled in for every form, so callers can test it even where the text does
 * not show it.
 */
#include "errors/io_failure.h"

#include <array>

namespace quorrel {
namespace {

// Indexed by the numeric value of IoKind, so the entries must stay in the enumerators' order.
constexpr std::array<std::string_view, IO_KIND_COUNT> KIND_DESCRIPTIONS = {
    "entity not found",
    "permission denied",
    "connection refused",
    "connection reset",
    "host unreachable",
    "network unreachable",
    "connection aborted",
    "not connected",
    "address in use",
    "address not available",
    "network down",
    "broken pipe",
    "entity already exists",
    "operation would block",
    "not a directory",
    "is a directory",
    "directory not empty",
    "read-only filesystem or storage medium",
    "filesystem loop or indirection limit (e.g. symlink loop)",
    "stale network file handle",
    "invalid input parameter",
    "invalid data",
    "timed out",
    "write zero",
    "no storage space",
    "seek on unseekable file",
    "quota exceeded",
    "file too large",
    "resource busy",
    "executable file busy",
    "deadlock",
    "cross-device link or rename",
    "too many links",
    "invalid filename",
    "argument list too long",
    "operation interrupted",
    "unsupported",
    "unexpected end of file",
    "out of memory",
    "in progress",
    "other error",
    "uncategorized error",
};

// Ties the count to the last enumerator; it does not check the order of the descriptions.
static_assert(static_cast<int>(IoKind::Uncategorized) + 1 == IO_KIND_COUNT);

#ifdef _WIN32
constexpr bool ERRNO_IS_SYSTEM_CODE = false;
#else
constexpr bool ERRNO_IS_SYSTEM_CODE = true;
#endif

}  // namespace

std::string_view io_kind_description(IoKind kind) {
  return KIND_DESCRIPTIONS[static_cast<std::size_t>(kind)];
}

IoFailure IoFailure::from_system_code(std::int32_t code) {
  return IoFailure(Form::SystemCode, io_kind_of_system_code(code), code, {});
}

IoFailure IoFailure::from_error_code(const std::error_code& code) {
  // A generic-category value of 2 is an errno. On POSIX it becomes a system code with its matching
  // kind; on Windows it falls through to the category's own message and the kind Uncategorized.
  if (code.category() == std::system_category() ||
      (ERRNO_IS_SYSTEM_CODE && code.category() == std::generic_category()))
    return from_system_code(static_cast<std::int32_t>(code.value()));
  return fixed(IoKind::Uncategorized, code.message());
}

IoFailure IoFailure::from_kind(IoKind kind) { return IoFailure(Form::KindOnly, kind, 0, {}); }

IoFailure IoFailure::fixed(IoKind kind, std::string message) {
  return IoFailure(Form::FixedMessage, kind, 0, std::move(message));
}

IoFailure IoFailure::wrapped(IoKind kind, std::string inner_text) {
  return IoFailure(Form::Wrapped, kind, 0, std::move(inner_text));
}

std::string render_io_failure(const IoFailure& failure) {
  switch (failure.form()) {
    case IoFailure::Form::SystemCode: {
      std::string text = system_message(failure.code());
      // The number is appended even though the message already describes it: on Linux, code 2
      // renders as "No such file or directory (os error 2)".
      text.append(" (os error ").append(std::to_string(failure.code())).append(")");
      return text;
    }
    case IoFailure::Form::KindOnly:
      return std::string(io_kind_description(failure.kind()));
    case IoFailure::Form::FixedMessage:
    // A wrapped failure shows only its inner text; its kind is left out, just as for a fixed
    // message.
    case IoFailure::Form::Wrapped:
      return failure.message();
  }
  return "uncategorized error";
}

}  // namespace quorrel
