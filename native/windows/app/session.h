// The single instrument session: its one-shot signals and bounded queues, shared
// by the UI thread, the capture thread and the arming watchdog; and the UI
// thread's pump that moves what the producers queue to the page.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <concepts>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "stream.h"

namespace tonewick {

// How producers wake the UI thread's pump (posts msgDrain to the main window).
// Callable from any thread; set once when the session is made.
using waker = void (*)();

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

// One producer thread puts, one consumer thread takes: a fixed ring of six
// packets. Neither side waits, locks or allocates.
class packetRing {
 public:
  static constexpr std::size_t capacity = 6;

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
  bool put(std::string_view word);
  // Never waits; nothing when the queue is empty.
  std::optional<std::string> take();

 private:
  gate& gate_;
  const oneShot& until_;
  std::array<std::string, capacity> slots_;
  std::size_t first_ = 0, count_ = 0;  // guarded by gate_.m
};

// Shared through std::shared_ptr by activeSession, the capture task and the
// watchdog. The message fields and the producer members below are the contract
// the capture engine and the watchdog rely on. Op, armed and pending belong to
// the UI thread; done, arm, data and state are safe from any thread as stated.
struct session {
  // The "open" message, copied whole; only Op changes afterwards (UI thread).
  std::string Op, Token, Locale;
  std::int64_t Channel = 0;

  oneShot done{gate_};  // set when the session ends
  oneShot arm{gate_};   // set when the page arms the session
  packetRing data;      // capture thread puts, UI thread takes
  wordQueue state{gate_, done};

  bool armed = false;  // UI thread: arm was set; keeps it from being set twice
  int pending = 0;     // UI thread: "pcm" sent and not yet acknowledged, 0 to 3

  // The message's four fields; wake posts msgDrain (may be null: nothing is woken).
  session(const message& m, waker wake);
  session(const session&) = delete;
  session& operator=(const session&) = delete;

  // Producers (capture thread, watchdog): ---------------------------------------
  // Queues a state word; waits for room or for done, whichever comes first.
  // Wakes the pump when the word was queued; returns whether it was.
  bool signal(std::string_view word);
  // Queues a packet without waiting; a full queue drops it. Wakes the pump when
  // it was queued; returns whether it was. No lock, no allocation. Capture thread
  // only (the ring has one producer).
  bool offer(const packet& p) noexcept;
  // True once done is set; never waits.
  bool stopped() const noexcept;
  // Waits for arm or done (or the deadline when given); done wins a tie.
  woke awaitArm();
  woke awaitArm(std::chrono::steady_clock::time_point deadline);

 private:
  // Declared last but only referred to by the members above until construction
  // ends; nothing uses it in their constructors or destructors.
  waker wake_;
  gate gate_;
};

// The outward effects of the pump and the consent prompt, implemented by the
// Windows layer and faked by tests. UI thread only.
struct shell {
  virtual ~shell() = default;
  // Whether the browser's web view exists (after setup, before the window is gone).
  virtual bool hasWebview() = 0;
  // Posts one text to the page (PostWebMessageAsString); false when it failed,
  // including text that cannot be converted for the platform.
  virtual bool post(std::string_view text) = 0;
  // Posts msgConsent to the main window; the window procedure then calls consent.
  virtual void askConsent() = 0;
  // The address of the web view's current document; empty when unreadable.
  virtual std::string source() = 0;
  // Shows the consent box (caption "Tonewick", owner the main window) and gives
  // the button pressed, 0 when no box was shown. May re-enter the bridge (incoming,
  // drain, stop, consent) before it returns.
  virtual int box(std::string_view text, unsigned flags) = 0;
  // Starts runCapture(s) and then watchArming(s), each as a task of its own;
  // false when they could not be started.
  virtual bool startTasks(std::shared_ptr<session> s) = 0;
};

// UI thread only: the current session and every decision about it. The Windows
// layer owns one and calls it from the web-message handler, the navigation guard
// and the window procedure.
struct bridge {
  bridge(shell& effects, waker wake) noexcept : out(effects), wake_(wake) {}
  bridge(const bridge&) = delete;
  bridge& operator=(const bridge&) = delete;

  // A page message: the sending document's address and the message text, each
  // empty when unreadable. Anything not acceptable is ignored silently.
  void incoming(std::string_view source, std::string_view text) {
    incoming(source, [text] { return text; });
  }
  // The same with the text read by readText, which is called only when the sender
  // is the application's main document: nothing of an ignored message is read.
  template <std::invocable ReadText>
  void incoming(std::string_view source, ReadText&& readText) {
    if (firstParty(source)) accept(readText());
  }
  // Ends the current session, if there is one.
  void stop();
  // Posts op:token:body for s when s is current and the web view exists; a failed
  // post ends the session.
  void send(const session& s, std::string_view op, std::string_view body);
  // Moves one state word, or one batch of packets, from the current session.
  void drain();
  // The consent prompt for the current session (one box per session).
  void consent();

  shell& out;
  std::shared_ptr<session> activeSession;

 private:
  // A page message from the application's main document.
  void accept(std::string_view text);
  // Ends s only while it is still the current session.
  void stopIf(const std::shared_ptr<session>& s);
  waker wake_;
};

}  // namespace tonewick
