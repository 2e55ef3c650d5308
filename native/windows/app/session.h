// The single instrument session: its one-shot signals and bounded queues, shared
// by the UI thread, the capture thread and the arming watchdog.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "stream.h"

namespace tonewick {

// How producers wake the UI thread's pump (posts msgDrain to the main window).
// Callable from any thread; set once when the session is made.
using waker = void (*)();

// Which of the awaited things came first.
enum class woke { arm, done, deadline };

// Shared through std::shared_ptr by activeSession, the capture task and the
// watchdog. The message fields and the producer members below are the contract
// the capture engine and the watchdog rely on.
struct session {
  // The "open" message, copied whole; only Op changes afterwards (UI thread).
  std::string Op, Token, Locale;
  std::int64_t Channel = 0;

  // Producers (capture thread, watchdog): ---------------------------------------
  // Queues a state word; waits for room or for done, whichever comes first.
  // Wakes the pump when the word was queued; returns whether it was.
  bool signal(std::string_view word);
  // Queues a packet without waiting; a full queue drops it. Wakes the pump when
  // it was queued; returns whether it was. No lock, no allocation.
  bool offer(const packet& p) noexcept;
  // True once done is set; never waits.
  bool stopped() const noexcept;
  // Waits for arm or done (or the deadline when given); done wins a tie.
  woke awaitArm();
  woke awaitArm(std::chrono::steady_clock::time_point deadline);
};

}  // namespace tonewick
