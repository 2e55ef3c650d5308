// The single instrument session's record: its one-shot signals and bounded
// queues, shared by the UI thread, the capture thread and the arming watchdog.
// Each type says which threads may use it.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "outlet.h"
#include "thread_check.h"
#include "wire.h"

namespace tonewick {

// How producers wake the UI thread's pump (on Windows, posts msgDrain to the
// main window). Called from any thread; set once when the session is made.
struct waker {
  void (*fn)(void* context) noexcept = nullptr;
  void* context = nullptr;
  void operator()() const noexcept {
    if (fn != nullptr) fn(context);
  }
};

// Which of the awaited things came first.
enum class woke { arm, done, deadline };

// Any thread: the one lock and condition variable behind a session's waits, so a
// queue put or a deadline can be waited on together with the session's signals.
struct gate {
  std::mutex m;
  std::condition_variable cv;
};

// Set once from any thread (the UI thread in practice), never cleared; read and
// waited on from any thread.
class oneShot {
 public:
  // Only keeps the reference: the gate may be constructed after this signal.
  explicit oneShot(gate& g) noexcept : gate_(g) {}
  oneShot(const oneShot&) = delete;
  oneShot& operator=(const oneShot&) = delete;

  // Sets the signal and wakes every waiter of the gate; later calls change nothing.
  void set();
  // Never waits.
  bool isSet() const noexcept { return on_.load(std::memory_order_acquire); }

 private:
  gate& gate_;
  std::atomic<bool> on_{false};
};

// One producer thread puts, one consumer thread takes: a fixed ring of one
// batch of packets. Neither side waits, locks or allocates. Debug builds check
// that each end keeps to its one thread.
class packetRing {
 public:
  static constexpr std::size_t capacity = batchLimit;

  // Producer: false when the ring is full (the packet is dropped).
  bool put(const packet& p) noexcept;
  // Consumer: false when the ring is empty.
  bool take(packet& out) noexcept;

 private:
  static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
  std::array<packet, capacity> slots_{};
  // Counters only grow (2^64 puts are never reached); their difference is the fill.
  alignas(64) std::atomic<std::uint64_t> head_{0};  // next to take; written by the consumer
  alignas(64) std::atomic<std::uint64_t> tail_{0};  // next to put; written by the producer
  threadCheck producer_, consumer_;
};

// UI thread only: packets moved out of a session's data ring and not yet sent,
// at most one "pcm" message's worth. Keeping them here leaves the ring's slots
// free for the capture thread while a batch is being formed.
class packetBatch {
 public:
  bool empty() const noexcept { return size_ == 0; }
  bool full() const noexcept { return size_ == packets_.size(); }
  std::size_t size() const noexcept { return size_; }
  // Only when not full.
  void push(const packet& p) noexcept { packets_[size_++] = p; }
  void clear() noexcept { size_ = 0; }
  std::span<const packet> packets() const noexcept { return {packets_.data(), size_}; }

 private:
  std::array<packet, batchLimit> packets_{};
  std::size_t size_ = 0;
};

// Any thread puts (waiting for room or for the until signal); the UI thread takes
// without waiting. Two state words at most.
class wordQueue {
 public:
  static constexpr std::size_t capacity = 2;

  // Only keeps the references: both may be constructed after this queue.
  wordQueue(gate& g, const oneShot& until) noexcept : gate_(g), until_(until) {}
  wordQueue(const wordQueue&) = delete;
  wordQueue& operator=(const wordQueue&) = delete;

  // Waits for room or for until, whichever comes first; true when the word was
  // queued. Once until is set nothing more is queued.
  bool put(word w);
  // Never waits; nothing when the queue is empty.
  std::optional<word> take();

 private:
  gate& gate_;
  const oneShot& until_;
  std::array<word, capacity> slots_{};
  std::size_t first_ = 0, count_ = 0;  // guarded by gate_.m
};

// Shared through std::shared_ptr by activeSession, the capture task and the
// watchdog. The message fields and the producer members below are the contract
// the capture engine and the watchdog rely on. Op and armed belong to the UI
// thread; pending, batch and windowFullSince to the thread that serves the
// stream (the UI thread, or the capture thread once the session has an outlet);
// done, arm, data and state are safe from any thread as stated.
struct session {
  // The "open" message, copied whole.
  op Op = op::open;
  std::string Token, Locale;
  std::int64_t Channel = 0;
  std::string Device;  // the chosen device's id; empty for the default

  oneShot done{gate_};  // set when the session ends
  oneShot arm{gate_};   // set when the page arms the session
  packetRing data;      // capture thread puts, UI thread takes
  wordQueue state{gate_, done};

  bool armed = false;     // UI thread: arm was set; keeps it from being set twice
  bool prompted = false;  // UI thread: its consent box was shown (one box per session)
  // UI thread: the device it names was found in a listing made after its
  // "open" (no box is shown before), and what the question calls it then; empty
  // for the default device.
  bool deviceListed = false;
  std::string shownName;
  int pending = 0;    // server: "pcm" sent and not yet acknowledged, 0 to ackLimit
  packetBatch batch;  // server: taken from data, waiting to be sent
  // server: when pending last reached ackLimit; read only while it stays there.
  std::chrono::steady_clock::time_point windowFullSince{};

  // The message's fields; wake wakes the pump (an empty waker wakes nothing).
  session(const message& m, waker wake);
  session(const session&) = delete;
  session& operator=(const session&) = delete;

  // Producers (capture thread, watchdog): ---------------------------------------
  // Queues a state word; waits for room or for done, whichever comes first.
  // Wakes the pump when the word was queued; returns whether it was.
  bool signal(word w);
  // Queues a packet without waiting; a full queue drops it. Wakes the pump when
  // it was queued and no wake is owed already (the packets offered between two
  // drains share one wake); returns whether it was queued. No lock, no
  // allocation. Capture thread only (the ring has one producer).
  bool offer(const packet& p) noexcept;
  // True once done is set; never waits.
  bool stopped() const noexcept;
  // Capture thread, with an outlet: what the UI thread's pump would do, here and
  // now, after the acknowledgements waiting have been read: every batch the
  // window allows goes out through the outlet. A window that has stayed full for
  // ackStallLimit queues "timeout", a page that cannot be reached "device"; the
  // UI thread then tells the page and ends the session as for any reason word.
  // offer calls it for each packet; no lock, no allocation.
  void serve() noexcept;
  // Waits for arm or done (or the deadline when given); done wins a tie.
  woke awaitArm();
  woke awaitArm(std::chrono::steady_clock::time_point deadline);
  // Waits for done until the deadline; true when done is set.
  bool awaitDone(std::chrono::steady_clock::time_point deadline);
  // Wakes the pump with nothing queued, so that it judges the page's silence
  // while no packets flow (a run waiting for its device).
  void nudge() noexcept { wake_(); }

  // UI thread, before the session's tasks start: the capture thread serves the
  // stream from now on, through way (nothing changes when it is null); now is
  // its clock for the stall limit.
  void serveFrom(std::unique_ptr<outlet> way, clockSource now = {});
  // Whether the capture thread serves the stream; fixed before the tasks start.
  bool served() const noexcept { return outlet_ != nullptr; }
  // UI thread: an acknowledgement came the UI thread's way (the page's other
  // channel) while the capture thread serves; it frees its place there.
  void acknowledgedElsewhere() noexcept { elsewhere_.fetch_add(1, std::memory_order_release); }

  // Consumer (UI thread): -------------------------------------------------------
  // A drain is about to empty the ring: the next packet offered wakes again.
  void woken() noexcept { wakeOwed_.exchange(false, std::memory_order_acq_rel); }
  // Whether a packet offered since the last woken() is still waiting for its wake.
  bool wakeOwed() const noexcept { return wakeOwed_.load(std::memory_order_acquire); }

 private:
  // Set by the offer that woke the pump, cleared by the drain that answers it;
  // both exchange it, so a packet put after a drain looked is never left unwoken.
  std::atomic<bool> wakeOwed_{false};
  // Served from the capture thread: the way, its clock, the text each batch is
  // composed into and the record each acknowledgement is read into (both sized
  // by serveFrom), the acknowledgements the UI thread took, and whether the
  // stream ended on this side (a reason word queued: nothing more goes).
  std::unique_ptr<outlet> outlet_;
  clockSource clock_;
  std::string text_;
  message ack_;
  std::atomic<int> elsewhere_{0};
  bool over_ = false;
  // Whether a text from the outlet is an acknowledgement of this session.
  bool ownAck(std::string_view text) noexcept;
  // Declared last but only referred to by the members above until construction
  // ends; nothing uses it in their constructors or destructors.
  waker wake_;
  gate gate_;
};

}  // namespace tonewick
