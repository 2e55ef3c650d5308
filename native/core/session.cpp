#include "session.h"

#include <utility>

namespace tonewick {

// --- Signals and queues ------------------------------------------------------

void oneShot::set() {
  {
    // Stored under the lock so a waiter cannot test the flag and then miss the
    // wake-up between its test and its wait.
    std::lock_guard lock(gate_.m);
    on_.store(true, std::memory_order_release);
  }
  gate_.cv.notify_all();
}

bool packetRing::put(const packet& p) noexcept {
  producer_("packetRing::put called from a second thread");
  const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
  if (tail - head_.load(std::memory_order_acquire) == capacity) return false;
  slots_[tail % capacity] = p;
  tail_.store(tail + 1, std::memory_order_release);
  return true;
}

bool packetRing::take(packet& out) noexcept {
  consumer_("packetRing::take called from a second thread");
  const std::uint64_t head = head_.load(std::memory_order_relaxed);
  if (head == tail_.load(std::memory_order_acquire)) return false;
  out = slots_[head % capacity];
  head_.store(head + 1, std::memory_order_release);
  return true;
}

bool wordQueue::put(word w) {
  std::unique_lock lock(gate_.m);
  gate_.cv.wait(lock, [&] { return until_.isSet() || count_ < capacity; });
  if (until_.isSet()) return false;
  slots_[(first_ + count_) % capacity] = w;
  ++count_;
  return true;
}

std::optional<word> wordQueue::take() {
  std::optional<word> w;
  {
    std::lock_guard lock(gate_.m);
    if (count_ == 0) return w;
    w = slots_[first_];
    first_ = (first_ + 1) % capacity;
    --count_;
  }
  // A producer may be waiting for the room just made.
  gate_.cv.notify_all();
  return w;
}

// --- Session -----------------------------------------------------------------

session::session(const message& m, waker wake)
    : Op(m.Op),
      Token(m.Token),
      Locale(m.Locale),
      Channel(m.Channel),
      Device(m.Device),
      wake_(wake) {}

bool session::signal(word w) {
  if (!state.put(w)) return false;
  wake_();
  return true;
}

bool session::offer(const packet& p) noexcept {
  if (!data.put(p)) return false;
  if (!wakeOwed_.exchange(true, std::memory_order_acq_rel)) wake_();
  return true;
}

bool session::stopped() const noexcept {
  return done.isSet();
}

woke session::awaitArm() {
  std::unique_lock lock(gate_.m);
  gate_.cv.wait(lock, [&] { return done.isSet() || arm.isSet(); });
  return done.isSet() ? woke::done : woke::arm;
}

woke session::awaitArm(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(gate_.m);
  gate_.cv.wait_until(lock, deadline, [&] { return done.isSet() || arm.isSet(); });
  if (done.isSet()) return woke::done;
  return arm.isSet() ? woke::arm : woke::deadline;
}

bool session::awaitDone(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(gate_.m);
  return gate_.cv.wait_until(lock, deadline, [&] { return done.isSet(); });
}

}  // namespace tonewick
