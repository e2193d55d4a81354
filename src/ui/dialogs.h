#pragma once
// The three windows the user sees, all captioned DIALOG_TITLE, and the
// progress thread that shows the task dialog.

#include <functional>
#include <memory>
#include <string_view>

#include "ui/done_flag.h"

namespace quorrel {

inline constexpr std::string_view DIALOG_TITLE = "Quorrel Client Setup";
inline constexpr std::string_view CONFIRM_TEXT =
    "Downloading Quorrel Client from GitHub...\n\nPlease click OK to start downloading the "
    "latest release files.";
inline constexpr std::string_view PROGRESS_INSTRUCTION = "Downloading Quorrel Client...";
inline constexpr std::string_view PROGRESS_CONTENT =
    "Fetching the latest release files from GitHub. Please wait...";

// Information box with CONFIRM_TEXT and only an OK button; blocks until it is
// dismissed in any way. Its result and any failure to show it are ignored.
void show_confirmation_box();

// Error box with `text` and only an OK button; blocks until dismissed. Its
// result and any failure to show it are ignored.
void show_error_box(std::string_view text);

// The body of the progress thread: the task dialog with the marquee bar,
// closed by a simulated Cancel click at the first timer notification that
// finds the flag set (or by the user's OK). Takes the thread's reference
// and releases it only after the dialog has ended. A dialog that cannot be
// shown ends the call at once.
void show_progress_dialog(DoneFlagRef flag);

// A started progress thread; joinable once. Creating it with a 2 MiB stack
// reservation, or waiting for it, failing is an internal fault.
class ProgressThread {
 public:
  using Body = std::function<void(DoneFlagRef)>;

  // Starts a thread that runs body(flag) on its own copy of `body`.
  static ProgressThread start(DoneFlagRef flag, Body body);

  ProgressThread(ProgressThread&& other) noexcept;
  ProgressThread(const ProgressThread&) = delete;
  ProgressThread& operator=(const ProgressThread&) = delete;
  ProgressThread& operator=(ProgressThread&&) = delete;
  // A thread never joined is left running (the process is ending anyway).
  ~ProgressThread();

  // Waits without a time limit until the thread has ended.
  void join();

 private:
  // The platform's owner of the thread.
  struct Handle;
  explicit ProgressThread(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

}  // namespace quorrel
