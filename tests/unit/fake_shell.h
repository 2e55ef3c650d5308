// A stand-in for the Windows side of the pump and the consent prompt, recording
// every outward effect, and helpers to write page messages.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "packet_bytes.h"
#include "stream.h"

namespace tonewick::fakes {

inline const std::string tokenA = "0123456789abcdef0123456789abcdef";
inline const std::string tokenB = "fedcba9876543210fedcba9876543210";

// The page's JSON, keys in the order the page sends them.
inline std::string pageMessage(std::string_view op, std::string_view token,
                               std::int64_t channel = 3, std::string_view locale = "en") {
  return "{\"op\":\"" + std::string(op) + "\",\"token\":\"" + std::string(token) +
         "\",\"channel\":" + std::to_string(channel) + ",\"locale\":\"" + std::string(locale) +
         "\"}";
}

// Counts msgDrain posts from any thread.
inline std::atomic<int> wakes{0};
inline void countWakeAt(void*) noexcept {
  wakes.fetch_add(1, std::memory_order_relaxed);
}
inline constexpr waker countWake{countWakeAt, nullptr};

// A clock that moves only when told; its source is for the controller.
struct fakeClock {
  std::chrono::steady_clock::time_point now{};
  clockSource source() {
    return {[](void* c) noexcept { return static_cast<fakeClock*>(c)->now; }, this};
  }
};

// A packet whose sequence number is seq and whose samples repeat its low byte.
inline packet numbered(std::uint32_t seq) {
  packet p{};
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(seq >> (8 * i));
  for (std::size_t i = 4; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(seq + i);
  return p;
}

using test::sequenceOf;

// What a fake outlet saw and will give, shared with the test; any thread (the
// capture thread sends and receives, the test reads and queues).
struct outletLog {
  std::mutex m;
  std::vector<std::string> sent;     // every text handed to send
  std::deque<std::string> incoming;  // what receive gives, oldest first
  posted answer = posted::sent;      // what send gives
  bool answerEach = false;           // each "pcm" sent is acknowledged at once
  std::string ackText;               // the acknowledgement answerEach queues
  std::size_t count() {
    const std::lock_guard hold(m);
    return sent.size();
  }
  void queue(std::string text) {
    const std::lock_guard hold(m);
    incoming.push_back(std::move(text));
  }
};

// The capture thread's way to the page, as a platform gives it.
struct fakeOutlet final : outlet {
  std::shared_ptr<outletLog> log;
  std::string given;  // the last text receive gave: the view refers to it
  explicit fakeOutlet(std::shared_ptr<outletLog> l) : log(std::move(l)) {}
  posted send(std::string_view text) noexcept override {
    const std::lock_guard hold(log->m);
    log->sent.emplace_back(text);
    if (log->answer == posted::sent && log->answerEach && text.starts_with("pcm:"))
      log->incoming.push_back(log->ackText);
    return log->answer;
  }
  std::string_view receive() noexcept override {
    const std::lock_guard hold(log->m);
    if (log->incoming.empty()) return {};
    given = std::move(log->incoming.front());
    log->incoming.pop_front();
    return given;
  }
};

// UI thread only, like the real one.
struct fakeShell : shell {
  bool webview = true;
  bool postSucceeds = true;
  std::string currentSource = std::string(appURL);
  std::function<bool(std::string_view)> answer = [](std::string_view) { return true; };
  bool tasksStart = true;
  bool listingStarts = true;
  // When set, each session about to start gets an outlet on this log.
  std::shared_ptr<outletLog> outletFor;

  std::vector<std::string> posts;  // every text handed to post, also failed ones
  int consentAsks = 0;
  std::vector<std::string> boxTexts;  // every question asked
  std::vector<std::string> notices;   // every notice given
  std::vector<std::shared_ptr<session>> started;
  int listings = 0;            // listDevices calls that started a listing
  std::vector<bool> watching;  // every watchDevices call, in order

  bool hasWebview() override { return webview; }
  bool post(std::string_view text) override {
    posts.emplace_back(text);
    return postSucceeds;
  }
  void askConsent() override { ++consentAsks; }
  std::string source() override { return currentSource; }
  bool ask(std::string_view text) override {
    boxTexts.emplace_back(text);
    return answer(text);
  }
  void notify(std::string_view text) override { notices.emplace_back(text); }
  bool startTasks(std::shared_ptr<session> s) override {
    if (!tasksStart) return false;
    started.push_back(std::move(s));
    return true;
  }
  bool listDevices() override {
    if (!listingStarts) return false;
    ++listings;
    return true;
  }
  void watchDevices(bool on) override { watching.push_back(on); }
  std::unique_ptr<outlet> streamOutlet() override {
    if (!outletFor) return nullptr;
    return std::make_unique<fakeOutlet>(outletFor);
  }
};

// UI thread only: a shell whose post keeps only the last text, in storage it
// reuses (as the real post converts into a buffer of its own), so that posting
// costs about one copy and allocates nothing once the storage has grown.
struct keepingShell : shell {
  std::string last;
  std::uint64_t posts = 0;
  bool hasWebview() override { return true; }
  bool post(std::string_view text) override {
    last.assign(text);
    ++posts;
    return true;
  }
  void askConsent() override {}
  std::string source() override { return std::string(appURL); }
  bool ask(std::string_view) override { return true; }
  void notify(std::string_view) override {}
  bool startTasks(std::shared_ptr<session>) override { return true; }
};

}  // namespace tonewick::fakes
