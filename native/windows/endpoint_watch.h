// Word of changes to the set of capture endpoints, through Core Audio's
// IMMNotificationClient, for a device picker that waits. Free of Windows headers.
// The owner's thread starts and stops it (the UI thread); changed is called on
// Core Audio's own threads, so it must only post.
#pragma once

#include <memory>

namespace tonewick {

class endpointWatch {
 public:
  using callback = void (*)(void* context) noexcept;
  endpointWatch(callback changed, void* context) noexcept;
  endpointWatch(const endpointWatch&) = delete;
  endpointWatch& operator=(const endpointWatch&) = delete;
  ~endpointWatch();

  // Registers for endpoint changes (a capture endpoint added, removed or changing
  // state, or another default capture endpoint); true when registered. Again
  // while registered changes nothing.
  bool start();
  // Unregisters; after it returns, changed is not called again.
  void stop() noexcept;
  bool running() const noexcept { return state_ != nullptr; }

 private:
  struct state;
  callback changed_;
  void* context_;
  std::unique_ptr<state> state_;
};

}  // namespace tonewick
