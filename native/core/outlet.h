// The page's way that a capture thread may use on its own: each "pcm" text goes
// out through it and the page's acknowledgements come back through it, so that
// while a session streams the window's thread is not woken for either. A
// platform offers one where its page channel can be written from any thread
// (Linux); where the browser must be called on the window's thread (WebView2),
// it offers none and the UI thread's pump serves the stream.
#pragma once

#include <chrono>
#include <string_view>

namespace tonewick {

// How long three "pcm" may stay unacknowledged before the session ends with
// "timeout": a page that has stopped answering must not keep the device open.
inline constexpr std::chrono::milliseconds ackStallLimit = std::chrono::seconds(5);

// What one post to the page gave: it went, it was dropped (the page's queue is
// full now; the page sees a gap), or the page can no longer be reached.
enum class posted { sent, dropped, failed };

// A steady clock, from fn when set (tests simulate it). Any thread.
struct clockSource {
  std::chrono::steady_clock::time_point (*fn)(void* context) noexcept = nullptr;
  void* context = nullptr;
  std::chrono::steady_clock::time_point operator()() const noexcept {
    return fn != nullptr ? fn(context) : std::chrono::steady_clock::now();
  }
};

// Made on the UI thread and handed to a session before its tasks start; from
// then on used by the capture thread alone, and destroyed by whichever thread
// lets go of the session last. Neither call waits or allocates.
class outlet {
 public:
  virtual ~outlet() = default;
  // One shell text to the page.
  virtual posted send(std::string_view text) noexcept = 0;
  // The next page text waiting on this way (acknowledgements), or the empty text
  // when none waits; the view lasts until the next call.
  virtual std::string_view receive() noexcept = 0;
};

}  // namespace tonewick
