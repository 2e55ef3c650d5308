#include "session.h"

#include <utility>

#include "base64.h"
#include "delivery.h"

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
  // The acquire pairs with the release in take(), so a slot is reused only after its packet was
  // copied out.
  if (tail - head_.load(std::memory_order_acquire) == capacity) return false;
  slots_[tail % capacity] = p;
  // Published after the slot is written; the other order could let take() read a half-written
  // packet.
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
  // An ended session refuses the word even when there is room.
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
  if (outlet_ != nullptr) {
    serve();
    return true;
  }
  if (!wakeOwed_.exchange(true, std::memory_order_acq_rel)) wake_();
  return true;
}

void session::serveFrom(std::unique_ptr<outlet> way, clockSource now) {
  outlet_ = std::move(way);
  clock_ = now;
  if (outlet_ == nullptr) return;
  // Sized here, on the UI thread, so that the capture thread never allocates: the
  // longest "pcm" text, and an acknowledgement, which names this session's token,
  // locale and device as every page message of it does.
  text_.reserve(8 + Token.size() + base64Size(batchBytesLimit));
  ack_.Token.reserve(Token.size());
  ack_.Locale.reserve(Locale.size());
  ack_.Device.reserve(Device.size());
}

bool session::ownAck(std::string_view text) noexcept {
  // The page's own form is read without allocating; any other goes through the
  // JSON reader, whose running out of memory only makes the text no ack.
  try {
    return decodeMessage(text, ack_) && ack_.Op == op::ack && ack_.Token == Token;
  } catch (...) {
    return false;
  }
}

void session::serve() noexcept {
  if (over_ || done.isSet()) return;
  // The acknowledgements waiting, before anything is sent: the window they free
  // is used at once. One that names another session, or is not one, is ignored.
  // With nothing unacknowledged none is owed, and the read is spared.
  while (pending > 0) {
    const std::string_view t = outlet_->receive();
    if (t.empty()) break;
    if (t.size() <= messageLimit && ownAck(t)) acknowledged(*this);
  }
  for (int n = elsewhere_.exchange(0, std::memory_order_acquire); n > 0; --n) acknowledged(*this);

  const auto now = clock_();
  if (stalled(*this, now)) {
    over_ = true;
    signal(word::timeout);
    return;
  }
  pumpBatches(*this, text_, now, [this](std::string_view t) {
    // Nothing more of a session that has ended reaches the page.
    if (done.isSet()) return posted::failed;
    const posted result = outlet_->send(t);
    if (result == posted::failed) {
      over_ = true;
      signal(word::device);
    }
    return result;
  });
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
  // The signals are read again after the wait, so an arm set right at the deadline still counts as
  // arm.
  return arm.isSet() ? woke::arm : woke::deadline;
}

bool session::awaitDone(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(gate_.m);
  return gate_.cv.wait_until(lock, deadline, [&] { return done.isSet(); });
}

}  // namespace tonewick
