// A check that an object is used from one thread only. Debug builds remember the
// first thread that passes the check and stop the program, naming the object,
// when another thread passes it later; release builds compile it to nothing.
// Any thread (that is what it checks).
#pragma once

#include <string_view>

#ifndef NDEBUG
#include <atomic>
#include <thread>

#include "fatal.h"
#endif

namespace tonewick {

class threadCheck {
 public:
  // what names the object in the message the program stops with.
  void operator()([[maybe_unused]] std::string_view what) const noexcept {
#ifndef NDEBUG
    const std::thread::id self = std::this_thread::get_id();
    std::thread::id expected{};
    if (owner_.compare_exchange_strong(expected, self, std::memory_order_acq_rel)) return;
    if (expected != self) fatal(what);
#endif
  }

 private:
#ifndef NDEBUG
  mutable std::atomic<std::thread::id> owner_{};
#endif
};

}  // namespace tonewick
