// A stand-in for the Windows side of the pump and the consent prompt, recording
// every outward effect, and helpers to write page messages.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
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

// UI thread only, like the real one.
struct fakeShell : shell {
  bool webview = true;
  bool postSucceeds = true;
  std::string currentSource = std::string(appURL);
  std::function<bool(std::string_view)> answer = [](std::string_view) { return true; };
  bool tasksStart = true;
  bool listingStarts = true;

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
