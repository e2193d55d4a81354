// The terminal stand-in for the three windows: boxes are written to standard
// error, and the progress "dialog" runs the same created/timer/click protocol
// as the task dialog.
#include <pthread.h>
#include <string.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "errors/internal_fault.h"
#include "errors/io_failure.h"
#include "ui/dialogs.h"
#include "ui/progress_protocol.h"

namespace quorrel {
namespace {

void write_all_stderr(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // no usable standard error: the box is not seen
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The caption on one line, the text below it. When standard input is a
// terminal the box waits for Enter (its OK button).
void show_box(std::string_view kind, std::string_view text) {
  std::string out;
  out.append(DIALOG_TITLE).append("\n").append(text).append("\n");
  write_all_stderr(out);
  if (isatty(STDIN_FILENO)) {
    std::string prompt = "[";
    prompt.append(kind).append("] press Enter for OK\n");
    write_all_stderr(prompt);
    for (;;) {
      char c;
      ssize_t n = ::read(STDIN_FILENO, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || c == '\n') break;
    }
  }
}

struct ThreadStart {
  DoneFlagRef flag;
  ProgressThread::Body body;
};

void* thread_main(void* parameter) {
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(parameter));
  start->body(std::move(start->flag));
  return nullptr;
}

[[noreturn]] void thread_fault(std::string_view what, int code) {
  internal_fault(std::string(what) + ": " + render_io_failure(IoFailure::from_system_code(code)));
}

}  // namespace

void show_confirmation_box() { show_box("information", CONFIRM_TEXT); }

void show_error_box(std::string_view text) { show_box("error", text); }

void show_progress_dialog(DoneFlagRef flag) {
  const bool terminal = isatty(STDERR_FILENO);
  std::string header;
  header.append(DIALOG_TITLE).append(": ").append(PROGRESS_INSTRUCTION).append(" ");
  header.append(PROGRESS_CONTENT);
  write_all_stderr(terminal ? header : header + "\n");

  // Created, then a timer notification every period until a reply clicks
  // the (simulated) button.
  bool marquee = progress_notification_reply(NOTIFY_CREATED, flag->done).has_value();
  static constexpr char SPINNER[] = "|/-\\";
  for (unsigned tick = 0;; ++tick) {
    std::this_thread::sleep_for(std::chrono::milliseconds(TIMER_PERIOD_MS));
    auto reply = progress_notification_reply(NOTIFY_TIMER, flag->done);
    if (reply && reply->message == MESSAGE_CLICK_BUTTON) break;
    if (terminal && marquee) {
      char frame[3] = {'\r', SPINNER[tick % 4], 0};
      write_all_stderr(frame);
    }
  }
  if (terminal) write_all_stderr("\r \r\n");
  flag.reset();
}

struct ProgressThread::Handle {
  pthread_t thread;
};

ProgressThread::ProgressThread(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
ProgressThread::ProgressThread(ProgressThread&& other) noexcept = default;
ProgressThread::~ProgressThread() = default;

ProgressThread ProgressThread::start(DoneFlagRef flag, Body body) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 2 * 1024 * 1024);
  auto start = std::make_unique<ThreadStart>(ThreadStart{std::move(flag), std::move(body)});
  pthread_t thread;
  int result = pthread_create(&thread, &attributes, thread_main, start.get());
  pthread_attr_destroy(&attributes);
  if (result != 0) thread_fault("failed to spawn thread", result);
  start.release();  // the thread owns it now
  return ProgressThread(std::make_unique<Handle>(Handle{thread}));
}

void ProgressThread::join() {
  std::unique_ptr<Handle> handle = std::move(handle_);
  int result = pthread_join(handle->thread, nullptr);
  if (result != 0) thread_fault("failed to join thread", result);
}

}  // namespace quorrel
