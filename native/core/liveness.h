// The stall and unplug rules of a capture run, apart from any audio system.
// Each wait on a source comes here as one event, and the rule judges it on a
// steady clock: devices signal at every period whether or not a buffer holds
// frames for us (every 3 to 10 ms on real drivers, 10 ms under Wine), so no
// count of wake-ups can stand for a length of time. Every source backend reports
// the same four events and the run acts on the verdict. Capture thread only.
#pragma once

#include <chrono>

namespace tonewick {

using steadyTime = std::chrono::steady_clock::time_point;

// What one wait on a source brought.
enum class sourceEvent {
  frames,     // at least one frame
  emptyWake,  // woke with nothing to read
  timeout,    // the wait's own limit passed
  gone,       // the device went away: unplugged, or its source removed
};

// What the run does after an event.
enum class liveVerdict {
  goOn,     // wait again
  stalled,  // no frames for too long: the device has failed, unless it has gone
  gone,     // wait for the same device to come back
};

// How long a stream may bring no frames: before its first ones (Bluetooth and
// some USB devices take 2 s for their first buffer; a monitor under Wine 1 to 2 s),
// and once it has delivered.
inline constexpr std::chrono::milliseconds firstFramesLimit{5000};
inline constexpr std::chrono::milliseconds framesGapLimit{1260};

// How long a session waits for a device that went away to come back, and how
// often it looks for it meanwhile. No stall limit applies while it waits.
inline constexpr std::chrono::milliseconds returnLimit = std::chrono::seconds(60);
inline constexpr std::chrono::milliseconds returnPoll{100};

// One stream's liveness: since when it has brought no frames, and whether it
// ever did. Never allocates.
class liveness {
 public:
  // A stream started (or started again after its device came back) at now.
  explicit liveness(steadyTime now) noexcept : last_(now) {}

  // The verdict on one event that came at now.
  liveVerdict note(sourceEvent e, steadyTime now) noexcept;
  bool delivered() const noexcept { return delivered_; }

 private:
  steadyTime last_;  // the stream's start, then its latest frames
  bool delivered_ = false;
};

// The wait for a device that went away at the given time. Never allocates.
class returnWait {
 public:
  explicit returnWait(steadyTime wentAt, std::chrono::milliseconds limit = returnLimit) noexcept
      : until_(wentAt + limit) {}
  bool over(steadyTime now) const noexcept { return now >= until_; }
  // How long to pause before looking again: returnPoll, or what is left if less.
  std::chrono::milliseconds pauseAt(steadyTime now) const noexcept;

 private:
  steadyTime until_;
};

}  // namespace tonewick
