// Works the setup's windows from outside, for the end-to-end suite: finds the
// top-level windows captioned "Quorrel Client Setup", tells what each one is
// and shows, and presses their buttons with window messages (keyboard input
// sent through X can reach the wrong window; messages cannot).
//
// Usage: quorrel_window_driver COMMAND [ARGS...] [then COMMAND [ARGS...]]...
// Commands run in order (one start of a Windows program is slow under Wine);
// the first that fails ends the run with its exit status. Each prints
// "step N COMMAND" before its output.
//   dump                          every setup window now
//   wait-window KIND TIMEOUT_MS   waits for a visible window of KIND; prints
//                                 "found_ms N" (when it was first seen, ms
//                                 since 1970) and dumps it
//   wait-gone KIND TIMEOUT_MS     waits until no window of KIND is left;
//                                 prints "gone_ms N"
//   wait-closed TIMEOUT_MS        waits until the window that the previous
//                                 command found or worked on is hidden or
//                                 destroyed; prints "gone_ms N"
//   press NAME [KIND]             clicks the button captioned NAME (BM_CLICK)
//   escape [KIND]                 the Escape key, to the window's focus
//   close [KIND]                  the title bar's close command (SC_CLOSE)
//   screenshot FILE.bmp           the whole screen as a bitmap file
//   hold                          keeps the desktop in use until killed
//   message CODE                  FormatMessageW's text for a system error
//                                 code, trailing white space removed
//   lock FILE                     opens an existing FILE without sharing,
//                                 prints "locked FILE", keeps it until killed
// After each command: "took_ms N", how long it took.
// KIND: message-box, task-dialog or any (the default).
//
// Output: UTF-8 lines "key value", values escaped as in record_text.h. A
// window is dumped as
//   window KIND
//   caption, class         the top-level window's
//   rect L T R B           its place on the screen (GetWindowRect)
//   text                   a message box's text (static control 0xFFFF)
//   instruction, content   a task dialog's first two static texts
//   static TEXT            every non-empty static text, in window order
//   button TEXT            every visible button, accelerator marks removed
//   progress yes|no, marquee yes|no   a progress bar child, PBS_MARQUEE on it
//   icon information|error|warning|question|application|unknown|none
//   control CLASS ID TEXT  every child window, visible or not
//   end
// Exit status: 0 done, 2 timed out or no such window or button, 64 usage.
#include <windows.h>
// After <windows.h>, which it needs.
#include <commctrl.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "record_text.h"
#include "wide_text_win32.h"

namespace quorrel::e2e {
namespace {

constexpr std::wstring_view DIALOG_CAPTION = L"Quorrel Client Setup";
constexpr int MESSAGE_TEXT_ID = 0xFFFF;
constexpr DWORD POLL_MS = 20;
// A window found at its first frame may still be painting and laying out.
constexpr DWORD SETTLE_MS = 150;
constexpr int EXIT_OK = 0;
constexpr int EXIT_NOT_FOUND = 2;
constexpr int EXIT_USAGE = 64;

enum class WindowKind { MESSAGE_BOX, TASK_DIALOG, OTHER };

// The window that the previous command found or worked on.
HWND last_window = nullptr;

struct Control {
  HWND handle = nullptr;
  std::wstring class_name;
  int id = 0;
  LONG style = 0;
  bool visible = false;
  std::wstring text;
};

struct SetupWindow {
  HWND handle = nullptr;
  WindowKind kind = WindowKind::OTHER;
  std::wstring class_name;
  std::vector<Control> controls;
};

std::wstring to_wide(std::string_view text) {
  if (text.empty()) return {};
  int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

// Standard output is usually a file or pipe on the Unix side: raw bytes, no
// CR LF translation.
void emit(std::string_view text) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD written = 0;
  while (!text.empty() && out != nullptr && out != INVALID_HANDLE_VALUE) {
    if (!WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
        written == 0) {
      return;
    }
    text.remove_prefix(written);
  }
}

void emit_line(std::string_view key, std::string_view value) {
  std::string line(key);
  line.append(" ").append(escape_text(value)).append("\n");
  emit(line);
}

std::wstring window_text(HWND window) {
  int length = GetWindowTextLengthW(window);
  if (length <= 0) return {};
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), length + 1)));
  return text;
}

std::wstring class_of(HWND window) {
  wchar_t name[256] = {};
  int length = GetClassNameW(window, name, 256);
  return std::wstring(name, static_cast<std::size_t>(std::max(length, 0)));
}

bool same_class(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() &&
         CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

std::wstring without_accelerators(std::wstring_view text) {
  std::wstring out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'&' && i + 1 < text.size()) ++i;
    out += text[i];
  }
  return out;
}

BOOL CALLBACK collect_child(HWND child, LPARAM parameter) {
  auto* controls = reinterpret_cast<std::vector<Control>*>(parameter);
  Control control;
  control.handle = child;
  control.class_name = class_of(child);
  control.id = GetDlgCtrlID(child);
  control.style = GetWindowLongW(child, GWL_STYLE);
  control.visible = IsWindowVisible(child) != FALSE;
  control.text = window_text(child);
  controls->push_back(std::move(control));
  return TRUE;
}

SetupWindow inspect(HWND window) {
  SetupWindow setup;
  setup.handle = window;
  setup.class_name = class_of(window);
  EnumChildWindows(window, collect_child, reinterpret_cast<LPARAM>(&setup.controls));
  bool task_parts = false;
  bool message_text = false;
  for (const Control& control : setup.controls) {
    if (same_class(control.class_name, L"DirectUIHWND") ||
        same_class(control.class_name, PROGRESS_CLASSW)) {
      task_parts = true;
    }
    if (same_class(control.class_name, L"Static") && control.id == MESSAGE_TEXT_ID) {
      message_text = true;
    }
  }
  if (task_parts) {
    setup.kind = WindowKind::TASK_DIALOG;
  } else if (setup.class_name == L"#32770" && message_text) {
    setup.kind = WindowKind::MESSAGE_BOX;
  }
  return setup;
}

BOOL CALLBACK collect_top_level(HWND window, LPARAM parameter) {
  if (IsWindowVisible(window) && window_text(window) == DIALOG_CAPTION) {
    reinterpret_cast<std::vector<HWND>*>(parameter)->push_back(window);
  }
  return TRUE;
}

std::vector<SetupWindow> setup_windows() {
  std::vector<HWND> found;
  EnumWindows(collect_top_level, reinterpret_cast<LPARAM>(&found));
  std::vector<SetupWindow> windows;
  for (HWND window : found) windows.push_back(inspect(window));
  return windows;
}

std::string kind_name(WindowKind kind) {
  switch (kind) {
    case WindowKind::MESSAGE_BOX:
      return "message-box";
    case WindowKind::TASK_DIALOG:
      return "task-dialog";
    case WindowKind::OTHER:
      break;
  }
  return "other";
}

std::optional<std::optional<WindowKind>> parse_kind(std::string_view name) {
  if (name == "any") return std::optional<WindowKind>{};
  if (name == "message-box") return std::optional<WindowKind>{WindowKind::MESSAGE_BOX};
  if (name == "task-dialog") return std::optional<WindowKind>{WindowKind::TASK_DIALOG};
  return std::nullopt;
}

bool matches(const SetupWindow& window, std::optional<WindowKind> kind) {
  return !kind || window.kind == *kind;
}

std::optional<SetupWindow> first_window(std::optional<WindowKind> kind) {
  for (SetupWindow& window : setup_windows()) {
    if (matches(window, kind)) return std::move(window);
  }
  return std::nullopt;
}

std::uint64_t unix_ms_now() {
  FILETIME now;
  GetSystemTimePreciseAsFileTime(&now);
  std::uint64_t ticks = (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  return (ticks - 116444736000000000ULL) / 10000;
}

// --- Icons ------------------------------------------------------------------
// Icon handles are private to a process under Wine, so the icon shown is
// told by its pixels: each system icon is drawn over the static's own
// background and compared with what the screen shows.

struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> data;  // 0x00RRGGBB, top row first
};

struct MemoryCanvas {
  HDC dc = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ previous = nullptr;
  std::uint32_t* bits = nullptr;
  int width = 0;
  int height = 0;

  MemoryCanvas(int w, int h) : width(w), height(h) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    dc = CreateCompatibleDC(nullptr);
    void* raw = nullptr;
    bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &raw, nullptr, 0);
    bits = static_cast<std::uint32_t*>(raw);
    if (bitmap != nullptr) previous = SelectObject(dc, bitmap);
  }
  MemoryCanvas(const MemoryCanvas&) = delete;
  MemoryCanvas& operator=(const MemoryCanvas&) = delete;
  ~MemoryCanvas() {
    if (previous != nullptr) SelectObject(dc, previous);
    if (bitmap != nullptr) DeleteObject(bitmap);
    if (dc != nullptr) DeleteDC(dc);
  }
  bool usable() const { return dc != nullptr && bits != nullptr; }
  Pixels pixels() const {
    GdiFlush();
    Pixels out{width, height, {}};
    out.data.reserve(static_cast<std::size_t>(width) * height);
    for (int i = 0; i < width * height; ++i) out.data.push_back(bits[i] & 0xFFFFFF);
    return out;
  }
};

std::optional<Pixels> capture_screen(const RECT& area) {
  int width = area.right - area.left;
  int height = area.bottom - area.top;
  if (width <= 0 || height <= 0) return std::nullopt;
  MemoryCanvas canvas(width, height);
  if (!canvas.usable()) return std::nullopt;
  HDC screen = GetDC(nullptr);
  BOOL copied = BitBlt(canvas.dc, 0, 0, width, height, screen, area.left, area.top, SRCCOPY);
  ReleaseDC(nullptr, screen);
  if (!copied) return std::nullopt;
  return canvas.pixels();
}

int channel_distance(std::uint32_t a, std::uint32_t b) {
  int distance = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    distance = std::max(distance, std::abs(static_cast<int>((a >> shift) & 0xFF) -
                                           static_cast<int>((b >> shift) & 0xFF)));
  }
  return distance;
}

// The share of pixels, in thousandths, that differ clearly.
int difference(const Pixels& a, const Pixels& b) {
  if (a.data.size() != b.data.size() || a.data.empty()) return 1000;
  std::size_t differing = 0;
  for (std::size_t i = 0; i < a.data.size(); ++i) {
    if (channel_distance(a.data[i], b.data[i]) > 24) ++differing;
  }
  return static_cast<int>(differing * 1000 / a.data.size());
}

std::string identify_icon(const Control& icon_static) {
  RECT area;
  if (!GetWindowRect(icon_static.handle, &area)) return "unknown";
  struct Candidate {
    const char* name;
    LPCWSTR id;
  };
  const Candidate candidates[] = {{"information", IDI_INFORMATION},
                                  {"error", IDI_ERROR},
                                  {"warning", IDI_WARNING},
                                  {"question", IDI_QUESTION},
                                  {"application", IDI_APPLICATION}};
  // Painting may still be on its way: a few tries before giving up.
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (attempt > 0) Sleep(100);
    auto shown = capture_screen(area);
    if (!shown) continue;
    std::uint32_t background = shown->data.front();
    const char* best = nullptr;
    int best_difference = 1000;
    for (const Candidate& candidate : candidates) {
      HICON icon = LoadIconW(nullptr, candidate.id);
      if (icon == nullptr) continue;
      MemoryCanvas canvas(shown->width, shown->height);
      if (!canvas.usable()) continue;
      for (int i = 0; i < shown->width * shown->height; ++i) canvas.bits[i] = background;
      DrawIconEx(canvas.dc, 0, 0, icon, shown->width, shown->height, 0, nullptr, DI_NORMAL);
      int d = difference(*shown, canvas.pixels());
      if (d < best_difference) {
        best_difference = d;
        best = candidate.name;
      }
    }
    if (best != nullptr && best_difference <= 50) return best;
  }
  return "unknown";
}

// --- Reports ----------------------------------------------------------------

void dump(const SetupWindow& window) {
  emit_line("window", kind_name(window.kind));
  emit_line("caption", to_utf8(window_text(window.handle)));
  emit_line("class", to_utf8(window.class_name));
  RECT rect{};
  if (GetWindowRect(window.handle, &rect)) {
    char text[64];
    std::snprintf(text, sizeof text, "%ld %ld %ld %ld", rect.left, rect.top, rect.right, rect.bottom);
    emit_line("rect", text);
  }
  std::vector<std::wstring> statics;
  const Control* icon = nullptr;
  bool progress = false;
  bool marquee = false;
  for (const Control& control : window.controls) {
    if (same_class(control.class_name, L"Static")) {
      if ((control.style & SS_TYPEMASK) == SS_ICON) {
        if (control.visible) icon = &control;
      } else if (!control.text.empty()) {
        statics.push_back(control.text);
        if (window.kind == WindowKind::MESSAGE_BOX && control.id == MESSAGE_TEXT_ID) {
          emit_line("text", to_utf8(control.text));
        }
      }
    }
    if (same_class(control.class_name, PROGRESS_CLASSW)) {
      progress = true;
      marquee = marquee || (control.style & PBS_MARQUEE) != 0;
    }
  }
  if (window.kind == WindowKind::TASK_DIALOG) {
    emit_line("instruction", statics.size() > 0 ? to_utf8(statics[0]) : "");
    emit_line("content", statics.size() > 1 ? to_utf8(statics[1]) : "");
  }
  for (const std::wstring& text : statics) emit_line("static", to_utf8(text));
  for (const Control& control : window.controls) {
    if (control.visible && same_class(control.class_name, L"Button")) {
      emit_line("button", to_utf8(without_accelerators(control.text)));
    }
  }
  emit_line("progress", progress ? "yes" : "no");
  emit_line("marquee", marquee ? "yes" : "no");
  emit_line("icon", icon != nullptr ? identify_icon(*icon) : "none");
  for (const Control& control : window.controls) {
    char id[16];
    std::snprintf(id, sizeof id, "0x%x", static_cast<unsigned>(control.id) & 0xFFFFu);
    emit_line("control", to_utf8(control.class_name) + " " + id +
                             (control.visible ? "" : " hidden") + " " + to_utf8(control.text));
  }
  emit("end\n");
}

// --- Commands ---------------------------------------------------------------

int wait_window(std::optional<WindowKind> kind, DWORD timeout_ms) {
  ULONGLONG deadline = GetTickCount64() + timeout_ms;
  for (;;) {
    if (first_window(kind)) {
      std::uint64_t found = unix_ms_now();
      Sleep(SETTLE_MS);
      if (auto window = first_window(kind)) {
        last_window = window->handle;
        emit_line("found_ms", std::to_string(found));
        dump(*window);
        return EXIT_OK;
      }
    }
    if (GetTickCount64() >= deadline) break;
    Sleep(POLL_MS);
  }
  emit_line("timeout", "no such window; the setup windows now:");
  for (const SetupWindow& window : setup_windows()) dump(window);
  return EXIT_NOT_FOUND;
}

int wait_gone(std::optional<WindowKind> kind, DWORD timeout_ms) {
  ULONGLONG deadline = GetTickCount64() + timeout_ms;
  while (first_window(kind)) {
    if (GetTickCount64() >= deadline) {
      emit_line("timeout", "the window is still there");
      return EXIT_NOT_FOUND;
    }
    Sleep(POLL_MS);
  }
  emit_line("gone_ms", std::to_string(unix_ms_now()));
  return EXIT_OK;
}

int wait_closed(DWORD timeout_ms) {
  ULONGLONG deadline = GetTickCount64() + timeout_ms;
  while (last_window != nullptr && IsWindow(last_window) && IsWindowVisible(last_window)) {
    if (GetTickCount64() >= deadline) {
      emit_line("timeout", "the window is still there");
      return EXIT_NOT_FOUND;
    }
    Sleep(POLL_MS);
  }
  emit_line("gone_ms", std::to_string(unix_ms_now()));
  return EXIT_OK;
}

int press(std::wstring_view name, std::optional<WindowKind> kind) {
  auto window = first_window(kind);
  if (!window) {
    emit_line("error", "no such window");
    return EXIT_NOT_FOUND;
  }
  last_window = window->handle;
  for (const Control& control : window->controls) {
    if (control.visible && same_class(control.class_name, L"Button") &&
        without_accelerators(control.text) == name) {
      // BM_CLICK runs the button's own press and release, which notifies
      // the dialog as a real click does. Sent without waiting for the
      // answer: a dialog ending inside the click answers late.
      SendNotifyMessageW(control.handle, BM_CLICK, 0, 0);
      emit_line("pressed", to_utf8(name));
      return EXIT_OK;
    }
  }
  emit_line("error", "no such button");
  dump(*window);
  return EXIT_NOT_FOUND;
}

int escape(std::optional<WindowKind> kind) {
  auto window = first_window(kind);
  if (!window) {
    emit_line("error", "no such window");
    return EXIT_NOT_FOUND;
  }
  last_window = window->handle;
  // The key goes where the keyboard would deliver it, the focused control;
  // the dialog's own message loop turns it into its cancel command.
  GUITHREADINFO thread_info{};
  thread_info.cbSize = sizeof thread_info;
  HWND target = window->handle;
  DWORD thread = GetWindowThreadProcessId(window->handle, nullptr);
  if (GetGUIThreadInfo(thread, &thread_info) && thread_info.hwndFocus != nullptr &&
      (thread_info.hwndFocus == window->handle || IsChild(window->handle, thread_info.hwndFocus))) {
    target = thread_info.hwndFocus;
  }
  UINT scan = MapVirtualKeyW(VK_ESCAPE, MAPVK_VK_TO_VSC);
  PostMessageW(target, WM_KEYDOWN, VK_ESCAPE, 1 | (static_cast<LPARAM>(scan) << 16));
  PostMessageW(target, WM_KEYUP, VK_ESCAPE,
               1 | (static_cast<LPARAM>(scan) << 16) | (LPARAM{1} << 30) | (LPARAM{1} << 31));
  emit_line("escaped", target == window->handle ? "dialog" : "focus");
  return EXIT_OK;
}

int close_window(std::optional<WindowKind> kind) {
  auto window = first_window(kind);
  if (!window) {
    emit_line("error", "no such window");
    return EXIT_NOT_FOUND;
  }
  last_window = window->handle;
  PostMessageW(window->handle, WM_SYSCOMMAND, SC_CLOSE, 0);
  emit_line("closed", kind_name(window->kind));
  return EXIT_OK;
}

// A bottom-up 24-bit BMP of the whole screen.
int screenshot(const std::wstring& path) {
  RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  auto shown = capture_screen(area);
  if (!shown) {
    emit_line("error", "the screen could not be read");
    return EXIT_NOT_FOUND;
  }
  const int row = (shown->width * 3 + 3) & ~3;
  std::vector<std::uint8_t> image(static_cast<std::size_t>(row) * shown->height);
  for (int y = 0; y < shown->height; ++y) {
    std::uint8_t* out = &image[static_cast<std::size_t>(shown->height - 1 - y) * row];
    for (int x = 0; x < shown->width; ++x) {
      std::uint32_t p = shown->data[static_cast<std::size_t>(y) * shown->width + x];
      out[3 * x] = p & 0xFF;
      out[3 * x + 1] = (p >> 8) & 0xFF;
      out[3 * x + 2] = (p >> 16) & 0xFF;
    }
  }
  BITMAPINFOHEADER info{};
  info.biSize = sizeof info;
  info.biWidth = shown->width;
  info.biHeight = shown->height;
  info.biPlanes = 1;
  info.biBitCount = 24;
  info.biCompression = BI_RGB;
  info.biSizeImage = static_cast<DWORD>(image.size());
  BITMAPFILEHEADER file_header{};
  file_header.bfType = 0x4D42;
  file_header.bfOffBits = sizeof file_header + sizeof info;
  file_header.bfSize = file_header.bfOffBits + info.biSizeImage;

  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    emit_line("error", "the file could not be created");
    return EXIT_NOT_FOUND;
  }
  DWORD written = 0;
  bool ok = WriteFile(file, &file_header, sizeof file_header, &written, nullptr) &&
            WriteFile(file, &info, sizeof info, &written, nullptr) &&
            WriteFile(file, image.data(), static_cast<DWORD>(image.size()), &written, nullptr);
  CloseHandle(file);
  emit_line(ok ? "screenshot" : "error", ok ? to_utf8(path) : "the file could not be written");
  return ok ? EXIT_OK : EXIT_NOT_FOUND;
}

// Wine closes a virtual desktop about a second after the last program that
// uses it has gone, and opening it again costs seconds; a hidden window of a
// program that stays keeps it open between cases.
int hold() {
  HWND window = CreateWindowExW(0, L"Static", L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  if (window == nullptr) return EXIT_NOT_FOUND;
  emit_line("holding", "desktop");
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  return EXIT_OK;
}

// The text Windows itself gives for a code, as the suite expects it in a
// failure box (the program trims the same trailing line break).
int message(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0 || buffer == nullptr) {
    emit_line("error", "FormatMessageW has no text for the code");
    return EXIT_NOT_FOUND;
  }
  std::wstring text(buffer, length);
  LocalFree(buffer);
  while (!text.empty() && (text.back() == L' ' || text.back() == L'\r' || text.back() == L'\n' ||
                           text.back() == L'\t')) {
    text.pop_back();
  }
  emit_line("message", to_utf8(text));
  return EXIT_OK;
}

// Share mode 0: every other open of the file fails with a sharing violation
// while this program lives.
int lock(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    emit_line("error", "the file could not be opened");
    return EXIT_NOT_FOUND;
  }
  emit_line("locked", to_utf8(path));
  Sleep(INFINITE);
  CloseHandle(file);
  return EXIT_OK;
}

int usage() {
  emit(
      "usage: quorrel_window_driver COMMAND [ARGS...] [then COMMAND [ARGS...]]...\n"
      "COMMAND: dump | wait-window KIND MS | wait-gone KIND MS | wait-closed MS |\n"
      "       press NAME [KIND] | escape [KIND] | close [KIND] | screenshot FILE.bmp |\n"
      "       hold | message CODE | lock FILE\n"
      "KIND: message-box, task-dialog or any\n");
  return EXIT_USAGE;
}

int run(const std::vector<std::string>& args) {
  if (args.empty()) return usage();
  const std::string& command = args[0];
  auto kind_at = [&args](std::size_t i) -> std::optional<std::optional<WindowKind>> {
    if (i >= args.size()) return std::optional<WindowKind>{};
    return parse_kind(args[i]);
  };
  auto milliseconds_at = [&args](std::size_t i) -> std::optional<DWORD> {
    if (i >= args.size()) return std::nullopt;
    char* end = nullptr;
    unsigned long value = std::strtoul(args[i].c_str(), &end, 10);
    if (end == args[i].c_str() || *end != '\0') return std::nullopt;
    return static_cast<DWORD>(value);
  };

  if (command == "dump" && args.size() == 1) {
    for (const SetupWindow& window : setup_windows()) dump(window);
    return EXIT_OK;
  }
  if ((command == "wait-window" || command == "wait-gone") && args.size() == 3) {
    auto kind = kind_at(1);
    auto timeout = milliseconds_at(2);
    if (!kind || !timeout) return usage();
    return command == "wait-window" ? wait_window(*kind, *timeout) : wait_gone(*kind, *timeout);
  }
  if (command == "wait-closed" && args.size() == 2) {
    auto timeout = milliseconds_at(1);
    if (!timeout) return usage();
    return wait_closed(*timeout);
  }
  if (command == "press" && (args.size() == 2 || args.size() == 3)) {
    auto kind = kind_at(2);
    if (!kind) return usage();
    return press(to_wide(args[1]), *kind);
  }
  if ((command == "escape" || command == "close") && args.size() <= 2) {
    auto kind = kind_at(1);
    if (!kind) return usage();
    return command == "escape" ? escape(*kind) : close_window(*kind);
  }
  if (command == "screenshot" && args.size() == 2) return screenshot(to_wide(args[1]));
  if (command == "hold" && args.size() == 1) return hold();
  if (command == "message" && args.size() == 2) {
    auto code = milliseconds_at(1);
    if (!code) return usage();
    return message(*code);
  }
  if (command == "lock" && args.size() == 2) return lock(to_wide(args[1]));
  return usage();
}

}  // namespace
}  // namespace quorrel::e2e

int wmain(int argc, wchar_t** argv) {
  using namespace quorrel::e2e;
  std::vector<std::vector<std::string>> steps(1);
  for (int i = 1; i < argc; ++i) {
    std::string arg = to_utf8(argv[i]);
    if (arg == "then") {
      steps.emplace_back();
    } else {
      steps.back().push_back(std::move(arg));
    }
  }
  for (std::size_t i = 0; i < steps.size(); ++i) {
    std::string heading = "step " + std::to_string(i + 1);
    for (const std::string& arg : steps[i]) heading += " " + arg;
    emit(heading + "\n");
    std::uint64_t started = unix_ms_now();
    int status = run(steps[i]);
    emit_line("took_ms", std::to_string(unix_ms_now() - started));
    if (status != EXIT_OK) return status;
  }
  return EXIT_OK;
}
