#pragma once
// The progress dialog's callback decisions, shared by the Windows task dialog
// and the terminal stand-in: which message each notification sends.

#include <cstdint>
#include <optional>

#include "ui/done_flag.h"

namespace quorrel {

// Task dialog notification and message numbers (commctrl.h values).
inline constexpr unsigned NOTIFY_CREATED = 0;             // TDN_CREATED
inline constexpr unsigned NOTIFY_TIMER = 4;               // TDN_TIMER
inline constexpr unsigned MESSAGE_SET_MARQUEE = 1131;     // TDM_SET_PROGRESS_BAR_MARQUEE
inline constexpr unsigned MESSAGE_CLICK_BUTTON = 1126;    // TDM_CLICK_BUTTON
inline constexpr std::uintptr_t BUTTON_CANCEL = 2;        // IDCANCEL
inline constexpr std::intptr_t MARQUEE_STEP_MS = 30;
inline constexpr unsigned TIMER_PERIOD_MS = 200;

struct DialogMessage {
  unsigned message;
  std::uintptr_t wparam;
  std::intptr_t lparam;
};

// Created: start the marquee. Timer with the flag set: a simulated Cancel
// click. Anything else: nothing. The callback always answers S_OK.
inline std::optional<DialogMessage> progress_notification_reply(unsigned notification,
                                                                const std::atomic<bool>& done) {
  if (notification == NOTIFY_CREATED) return DialogMessage{MESSAGE_SET_MARQUEE, 1, MARQUEE_STEP_MS};
  if (notification == NOTIFY_TIMER && done.load(std::memory_order_acquire)) {
    return DialogMessage{MESSAGE_CLICK_BUTTON, BUTTON_CANCEL, 0};
  }
  return std::nullopt;
}

}  // namespace quorrel
