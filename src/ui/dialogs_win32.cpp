#include <windows.h>
#include <commctrl.h>

#include <memory>
#include <string>

#include "errors/internal_fault.h"
#include "errors/io_failure.h"
#include "platform/handles_win32.h"
#include "platform/wide_win32.h"
#include "ui/dialogs.h"
#include "ui/progress_protocol.h"
#include "ui/wide.h"

namespace quorrel {
namespace {

void show_message_box(std::string_view text, UINT style) {
  std::u16string wide_text = to_wide(text);
  std::u16string wide_title = to_wide(DIALOG_TITLE);
  MessageBoxW(nullptr, wstr(wide_text), wstr(wide_title), style);
}

HRESULT CALLBACK progress_dialog_callback(HWND window, UINT notification, WPARAM, LPARAM,
                                          LONG_PTR reference) {
  const auto* done = reinterpret_cast<const std::atomic<bool>*>(reference);
  if (auto reply = progress_notification_reply(notification, *done)) {
    SendMessageW(window, reply->message, reply->wparam, reply->lparam);
  }
  return S_OK;
}

struct ThreadStart {
  DoneFlagRef flag;
  ProgressThread::Body body;
};

DWORD WINAPI thread_main(void* parameter) {
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(parameter));
  start->body(std::move(start->flag));
  return 0;
}

}  // namespace

void show_confirmation_box() { show_message_box(CONFIRM_TEXT, MB_OK | MB_ICONINFORMATION); }

void show_error_box(std::string_view text) { show_message_box(text, MB_OK | MB_ICONERROR); }

void show_progress_dialog(DoneFlagRef flag) {
  std::u16string title = to_wide(DIALOG_TITLE);
  std::u16string instruction = to_wide(PROGRESS_INSTRUCTION);
  std::u16string content = to_wide(PROGRESS_CONTENT);

  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  // The run ends the dialog with a simulated Cancel click, and the dialog has
  // no Cancel button of its own (only the platform's default OK). Windows
  // honours IDCANCEL on such a dialog only when cancellation is allowed, so
  // the flag is set; without it the end-of-run join could wait forever. It
  // also lets Escape and the close button do what OK already does.
  config.dwFlags =
      TDF_SHOW_MARQUEE_PROGRESS_BAR | TDF_CALLBACK_TIMER | TDF_ALLOW_DIALOG_CANCELLATION;
  config.pszWindowTitle = wstr(title);
  config.pszMainInstruction = wstr(instruction);
  config.pszContent = wstr(content);
  config.pfCallback = progress_dialog_callback;
  config.lpCallbackData = reinterpret_cast<LONG_PTR>(&flag->done);

  int pressed = 0;
  // Neither the result nor the pressed button matters: however the dialog
  // ended, the thread ends.
  (void)TaskDialogIndirect(&config, &pressed, nullptr, nullptr);
  flag.reset();
}

struct ProgressThread::Handle {
  UniqueHandle thread;
};

ProgressThread::ProgressThread(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
ProgressThread::ProgressThread(ProgressThread&& other) noexcept = default;
ProgressThread::~ProgressThread() = default;

ProgressThread ProgressThread::start(DoneFlagRef flag, Body body) {
  auto start = std::make_unique<ThreadStart>(ThreadStart{std::move(flag), std::move(body)});
  UniqueHandle thread(CreateThread(nullptr, 2 * 1024 * 1024, thread_main, start.get(),
                                   STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
  if (!thread.valid()) {
    auto failure = IoFailure::from_system_code(static_cast<std::int32_t>(GetLastError()));
    internal_fault("failed to spawn thread: " + render_io_failure(failure));
  }
  start.release();  // the thread owns it now
  return ProgressThread(std::make_unique<Handle>(Handle{std::move(thread)}));
}

void ProgressThread::join() {
  std::unique_ptr<Handle> handle = std::move(handle_);
  if (WaitForSingleObject(handle->thread.get(), INFINITE) != WAIT_OBJECT_0) {
    auto failure = IoFailure::from_system_code(static_cast<std::int32_t>(GetLastError()));
    internal_fault("failed to join thread: " + render_io_failure(failure));
  }
}

}  // namespace quorrel
