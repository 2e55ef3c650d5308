// At most one browser launch per user action. The browser control hands the
// program a navigation for every link, window.open or location change a page
// starts while the user's press is still fresh, so one click can ask for many
// launches; only the first of each action is let through. UI thread only.
#pragma once

#include <cstdint>

namespace tonewick {

class launchGate {
 public:
  // A press of the user (mouse button, key, touch): a new action.
  void acted() noexcept { ++actions_; }
  // True for the first launch of the latest action, false for any later one and
  // before any action.
  bool take() noexcept {
    if (taken_ == actions_) return false;
    taken_ = actions_;
    return true;
  }

 private:
  std::uint64_t actions_ = 0;
  std::uint64_t taken_ = 0;
};

}  // namespace tonewick
