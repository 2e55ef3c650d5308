/*
 * Chooses the step that follows a process failure and breaks a run of repeated failures. The times
 * of granted recoveries wait in a queue; when it is full, the next failure stops everything and
 * its step is set aside until retry() hands it back.
 */
#include "recovery.h"

#include "links.h"

namespace tonewick {

processFailure windowsProcessFailure(std::int32_t kind) {
  switch (kind) {
    case 0:
      return processFailure::browserExited;
    case 1:
      return processFailure::rendererExited;
    case 2:
      return processFailure::rendererUnresponsive;
    default:
      return processFailure::other;
  }
}

std::string returnAddress(std::string_view source, std::string_view fallback) {
  return std::string(allowedNavigation(source) ? source : fallback);
}

recoveryStep recovery::failed(processFailure failure, std::chrono::steady_clock::time_point now,
                              bool shown) {
  if (failure == processFailure::other) return recoveryStep::none;
  if (!shown) return recoveryStep::fail;
  // While the stopped page stands nothing is tried again by itself: no loop.
  if (stopped_) return recoveryStep::none;
  const recoveryStep step =
      failure == processFailure::browserExited ? recoveryStep::recreate : recoveryStep::reload;
  while (!recent_.empty() && now - recent_.front() >= window) recent_.pop_front();
  // Failures at 0, 20 and 40 s are recovered and one at 59 s stops; at 60 s the first has expired,
  // so that one is recovered.
  if (recent_.size() >= static_cast<std::size_t>(limit)) {
    stopped_ = true;
    pending_ = step;
    return recoveryStep::stop;
  }
  recent_.push_back(now);
  return step;
}

recoveryStep recovery::retry() {
  if (!stopped_) return recoveryStep::none;
  stopped_ = false;
  // If the old times stayed, the next failure could stop again at once.
  recent_.clear();
  const recoveryStep step = pending_;
  pending_ = recoveryStep::none;
  return step;
}

}  // namespace tonewick
