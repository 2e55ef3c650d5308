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
    if (s.raise) linked_ = now;
    return s;
  }
  if (boxes_ > 0) {
    held_ = std::string(text);  // boxClosed asks for the landing
    return s;
  }
  if (now >= nextLanding()) {
    // Also when one is held but its timer is late: the newest wins either way.
    held_.reset();
    landNow(std::string(text), now, s);
    return s;
  }
  held_ = std::string(text);
  wakeUp(now, s);
  return s;
}

handover::step handover::due(time now) {
  timerPending_ = false;
  step s;
  if (!held_ || blocked()) return s;  // boxClosed asks again
  if (now < nextLanding()) {
    wakeUp(now, s);
    return s;
  }
  std::string text = *std::move(held_);
  held_.reset();
  landNow(std::move(text), now, s);
  return s;
}

std::string handover::navigate() {
  navigated_ = true;
  return start_;
}

handover::step handover::boxClosed(time now) {
  step s;
  if (boxes_ > 0) --boxes_;
  if (held_ && !blocked()) wakeUp(now, s);
  return s;
}

bool handover::raiseNow(time now) {
  if (raised_ && now - *raised_ < linkWindow) return false;
  raised_ = now;
  return true;
}

void handover::landNow(std::string text, time now, step& s) {
  s.link = std::move(text);
  s.raise = true;
  raised_ = now;
  linked_ = now;
}

void handover::wakeUp(time now, step& s) {
  if (timerPending_) return;
  timerPending_ = true;
  const time at = nextLanding();
  s.wake = at > now ? std::chrono::ceil<std::chrono::milliseconds>(at - now)
                    : std::chrono::milliseconds(0);
}

}  // namespace tonewick
