#pragma once
// DoneFlag: how the run tells the progress dialog to close.

#include <atomic>
#include <memory>

namespace quorrel {

// One atomic boolean, false at creation, set once to true by the main thread
// at the end of the run and never reset. Shared by atomic reference count
// between the run and the progress thread; the block lives until both have
// released it, so the address of `done` stays valid for the dialog's life.
struct DoneFlag {
  std::atomic<bool> done{false};

  void set() { done.store(true, std::memory_order_release); }
  bool is_set() const { return done.load(std::memory_order_acquire); }
};

using DoneFlagRef = std::shared_ptr<DoneFlag>;

// The first reference to a new block, with `done` false.
inline DoneFlagRef create_done_flag() { return std::make_shared<DoneFlag>(); }

}  // namespace quorrel
