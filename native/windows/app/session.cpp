#include "session.h"

#include <span>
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
  const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
  if (tail - head_.load(std::memory_order_acquire) == capacity) return false;
  slots_[tail % capacity] = p;
  tail_.store(tail + 1, std::memory_order_release);
  return true;
}

bool packetRing::take(packet& out) noexcept {
  const std::uint64_t head = head_.load(std::memory_order_relaxed);
  if (head == tail_.load(std::memory_order_acquire)) return false;
  out = slots_[head % capacity];
  head_.store(head + 1, std::memory_order_release);
  return true;
}

bool wordQueue::put(std::string_view word) {
  std::unique_lock lock(gate_.m);
  gate_.cv.wait(lock, [&] { return until_.isSet() || count_ < capacity; });
  if (until_.isSet()) return false;
  slots_[(first_ + count_) % capacity].assign(word);
  ++count_;
  return true;
}

std::optional<std::string> wordQueue::take() {
  std::optional<std::string> word;
  {
    std::lock_guard lock(gate_.m);
    if (count_ == 0) return word;
    word = std::move(slots_[first_]);
    first_ = (first_ + 1) % capacity;
    --count_;
  }
  // A producer may be waiting for the room just made.
  gate_.cv.notify_all();
  return word;
}

// --- Session -----------------------------------------------------------------

session::session(const message& m, waker wake)
    : Op(m.Op), Token(m.Token), Locale(m.Locale), Channel(m.Channel), wake_(wake) {}

bool session::signal(std::string_view word) {
  if (!state.put(word)) return false;
  if (wake_ != nullptr) wake_();
  return true;
}

bool session::offer(const packet& p) noexcept {
  if (!data.put(p)) return false;
  if (wake_ != nullptr) wake_();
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

// --- The pump (UI thread) ----------------------------------------------------

void bridge::accept(std::string_view text) {
  const std::optional<message> m = decodeMessage(text);
  if (!m || !idPattern(m->Token)) return;

  if (m->Op == "open") {
    if (activeSession || m->Channel < 1 || m->Channel > 64) return;
    activeSession = std::make_shared<session>(*m, wake_);
    out.askConsent();
    return;
  }
  // The other ops concern only the current session, named by its token.
  const std::shared_ptr<session> s = activeSession;
  if (!s || s->Token != m->Token) return;
  if (m->Op == "start") {
    if (s->armed) return;
    s->armed = true;
    s->arm.set();
  } else if (m->Op == "ack") {
    if (s->pending > 0) --s->pending;
  } else if (m->Op == "stop") {
    stop();
  }
}

void bridge::stop() {
  if (!activeSession) return;
  // Held until done is set: when no task holds the session, letting it go as the
  // current one frees it.
  const std::shared_ptr<session> s = std::move(activeSession);
  s->done.set();
}

void bridge::stopIf(const std::shared_ptr<session>& s) {
  if (activeSession == s) stop();
}

void bridge::send(const session& s, std::string_view op, std::string_view body) {
  if (activeSession.get() != &s || !out.hasWebview()) return;
  if (!out.post(compose(op, s.Token, body))) stop();
}

void bridge::drain() {
  // Held here so the session outlives a stop on the way.
  const std::shared_ptr<session> s = activeSession;
  if (!s) return;

  if (std::optional<std::string> word = s->state.take()) {
    if (*word == "ready") {
      send(*s, "ready", "");
    } else {
      send(*s, "closed", *word);
      stopIf(s);
    }
    return;
  }

  std::array<packet, packetRing::capacity> batch;
  std::size_t n = 0;
  while (n < batch.size() && s->data.take(batch[n])) ++n;
  // At three unacknowledged batches the packets just taken are dropped.
  if (n == 0 || s->pending >= 3) return;
  ++s->pending;
  send(*s, "pcm", encodeBatch(std::span<const packet>(batch.data(), n)));
}

}  // namespace tonewick
