// When a link a later launch handed over lands, and which one. Until the first
// navigation is issued a room link only replaces the start address; while the
// consent box is open links wait, so that its question stays true for the room it
// names. A link lands at once when no link landed within linkWindow; one that
// comes sooner is held, the newest replacing older ones, and lands when the window
// since the last landing has passed: at most one landing (and one raise) a window,
// the last link always among them. A launch without a link only raises the window
// and never touches a link that waits. The clock is the caller's (tests pass their own). UI thread
// only.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "links.h"

namespace tonewick {

// The least time between two landings of handed-over links. Any process of the
// session can hand links over: this is as fast as the page can be made to change
// rooms, and it is too short for a person to notice.
inline constexpr std::chrono::milliseconds linkWindow{250};

class handover {
 public:
  using time = std::chrono::steady_clock::time_point;

  // What the shell does now.
  struct step {
    bool raise = false;               // bring the window to the front
    std::optional<std::string> link;  // land this text (land(), with the page's address)
    // Call due() after this long: the shell keeps one timer for it. Unset: none is
    // needed, or the one asked for before is still pending.
    std::optional<std::chrono::milliseconds> wake;
  };

  // start: the address the first navigation opens unless a link replaces it.
  explicit handover(std::string start, std::string_view app = appURL)
      : start_(std::move(start)), app_(app) {}

  // A later launch handed text over ("" when it had no link).
  step arrived(std::string_view text, time now);
  // The shell's timer that a step asked for has fired.
  step due(time now);

  // The first navigation is issued now: the address it opens. From here on a link
  // lands instead of replacing the start address.
  std::string navigate();
  bool navigated() const noexcept { return navigated_; }

  // The consent box opens and has been answered: links wait while it is open, and
  // the newest lands after the answer, through the shell's timer (so after the
  // session has started or ended).
  void boxOpened() noexcept { ++boxes_; }
  step boxClosed(time now);

  // Whether a link waits to land (tests, and the shell's own checks).
  bool holding() const noexcept { return held_.has_value(); }

 private:
  bool blocked() const noexcept { return !navigated_ || boxes_ > 0; }
  // A raise, unless one was given within linkWindow.
  bool raiseNow(time now);
  // When the next link may land: linkWindow after the last link landed or raised.
  time nextLanding() const noexcept { return linked_ ? *linked_ + linkWindow : time::min(); }
  // Lands text now, with its raise.
  void landNow(std::string text, time now, step& s);
  // Asks for a wake-up at nextLanding() unless one is pending.
  void wakeUp(time now, step& s);

  std::string start_;
  std::string_view app_;
  bool navigated_ = false;
  int boxes_ = 0;
  std::optional<std::string> held_;  // the newest link not yet landed
  bool timerPending_ = false;
  std::optional<time> raised_;  // the last raise
  std::optional<time> linked_;  // the last link that landed or raised the window
};

}  // namespace tonewick
