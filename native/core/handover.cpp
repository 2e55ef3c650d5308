#include "handover.h"

#include <span>

namespace tonewick {
namespace {

// The room address text leads to (launchURL's rules); nothing when it names none.
std::optional<std::string> roomAddress(std::string_view text, std::string_view app) {
  const std::string one(text);
  std::string address = launchURL(std::span<const std::string>(&one, 1), app);
  if (address.size() <= app.size()) return std::nullopt;
  return address;
}

}  // namespace

handover::step handover::arrived(std::string_view text, time now) {
  step s;
  std::optional<std::string> address = roomAddress(text, app_);
  if (!address) {
    // No link (or none that names a room): the window comes up, unless a link that
    // waits will bring it up when it lands.
    s.raise = !held_ && raiseNow(now);
    return s;
  }
  if (!navigated_) {
    start_ = *std::move(address);
    s.raise = raiseNow(now);
    return s;
  }
  held_ = std::string(text);
  due_ = now + linkWindow;
  if (boxes_ == 0) wakeAt(now, s);
  return s;
}

handover::step handover::due(time now) {
  timerPending_ = false;
  step s;
  if (!held_ || blocked()) return s;  // boxClosed asks again
  if (now < due_) {
    wakeAt(now, s);
    return s;
  }
  s.link = *std::move(held_);
  held_.reset();
  s.raise = true;
  raised_ = now;
  return s;
}

std::string handover::navigate() {
  navigated_ = true;
  return start_;
}

handover::step handover::boxClosed(time now) {
  step s;
  if (boxes_ > 0) --boxes_;
  if (held_ && !blocked()) wakeAt(now, s);
  return s;
}

bool handover::raiseNow(time now) {
  if (raised_ && now - *raised_ < linkWindow) return false;
  raised_ = now;
  return true;
}

void handover::wakeAt(time now, step& s) {
  if (timerPending_) return;
  timerPending_ = true;
  s.wake = due_ > now ? std::chrono::ceil<std::chrono::milliseconds>(due_ - now)
                      : std::chrono::milliseconds(0);
}

}  // namespace tonewick
