/*
 * Turns each wait on a source into a verdict: frames restart the clock, and silence is held
 * against a limit that shortens once frames have arrived.
 */
#include "liveness.h"

#include <algorithm>

namespace tonewick {

liveVerdict liveness::note(sourceEvent e, steadyTime now) noexcept {
  switch (e) {
    case sourceEvent::frames:
      last_ = now;
      delivered_ = true;
      return liveVerdict::goOn;
    case sourceEvent::gone:
      return liveVerdict::gone;
    case sourceEvent::emptyWake:
    case sourceEvent::timeout:
      break;
  }
  const auto limit = delivered_ ? framesGapLimit : firstFramesLimit;
  return now - last_ >= limit ? liveVerdict::stalled : liveVerdict::goOn;
}

std::chrono::milliseconds returnWait::pauseAt(steadyTime now) const noexcept {
  if (now >= until_) return std::chrono::milliseconds(0);
  // Rounded up: 0.4 ms left pauses 1 ms, where 0 would mean no pause.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(until_ - now);
  return std::min(left, returnPoll);
}

}  // namespace tonewick
