// The capture run's policy: open the default recording device, check its format
// and the channel, report "ready", wait to be armed, stream packets until the
// session ends, give up on a stalled device, wait for a device that went away to
// come back, and release everything in reverse order. Written against an
// audio-source interface that each platform's audio binding implements (and
// tests simulate). Capture thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "liveness.h"
#include "session.h"
#include "wire.h"

namespace tonewick {

// What a wait for the source's buffer-ready event gave.
enum class waitResult { signalled, timeout, failed, other };

// One buffer of interleaved float frames of every channel, as the source gave it.
struct audioBuffer {
  const float* data = nullptr;  // null only when silent, or for a buffer to refuse
  std::uint32_t frames = 0;
  bool silent = false;         // the frames are to be taken as silence
  bool discontinuity = false;  // frames were lost before this buffer
};

// What opening the source gave: its channel count, or the reason it cannot serve.
struct openResult {
  std::int64_t channels = 0;
  std::optional<word> failure;  // word::device or word::format
};

// One recording stream from the default recording device at 48 kHz in 32-bit
// float. The run calls open, prepare, start and the reads in that order, stop
// once after a start that succeeded, and close after open, last of all (close
// again changes nothing). When the device has gone away the run closes the
// source and calls open (and prepare and start) again until it answers: open
// then reaches the same device the first open reached, never another one.
// Capture thread only: one object serves one run.
class source {
 public:
  virtual ~source() = default;
  // Opens the device and reads its mix format: the channel count (1 to
  // maxChannels) of a 48 kHz float format, else format; device when the device
  // cannot be reached.
  virtual openResult open() = 0;
  // Prepares the event-driven shared stream in that format; false when it cannot.
  virtual bool prepare() = 0;
  // Why prepare failed: device, or privacy when the system refused the microphone.
  virtual word prepareFailure() { return word::device; }
  virtual bool start() = 0;
  virtual void stop() = 0;
  // Waits at most milliseconds for the next buffer-ready event.
  virtual waitResult wait(std::uint32_t milliseconds) = 0;
  // The next buffer available, 0 frames when there is none; nothing when the
  // source failed. A buffer of 0 frames needs no release.
  virtual std::optional<audioBuffer> next() = 0;
  // Gives back the buffer next gave; false when the source failed.
  virtual bool release(std::uint32_t frames) = 0;
  // Releases everything open and prepare acquired, in reverse order.
  virtual void close() = 0;
  // Asked after a failure or a stall, before close: whether the device itself
  // went away (unplugged, its source removed) rather than failing, so that the
  // run waits for it to come back. False when the source cannot tell, or cannot
  // open that same device again.
  virtual bool gone() { return false; }
};

// The run's clock and its one idle wait: the system's unless a test gives its own.
class captureClock {
 public:
  virtual ~captureClock() = default;
  virtual steadyTime now() noexcept { return std::chrono::steady_clock::now(); }
  // Waits for d, or until s ends, whichever comes first.
  virtual void pause(session& s, std::chrono::milliseconds d);
};

// The steady clock, with pause a wait on the session's done signal. Any thread.
captureClock& systemClock() noexcept;

// The longest event wait: a session that ends is noticed within it. How long a
// stream may go without frames is liveness's rule, on the clock.
inline constexpr std::uint32_t waitMilliseconds = 60;

// One capture run of channel (counted from 0) of src into s: opens the source,
// checks the channel, queues "ready", waits to be armed, then streams packets
// with s.offer until the session ends. When the device goes away it queues
// "gone", waits up to returnLimit for the same device, reopens it for the same
// channel and queues "back"; the numbering goes on, with one number skipped at
// the gap. Gives nothing when the session ended, otherwise device (also a device
// that did not come back in time), format, channel (also a device back with
// fewer channels) or privacy. Capture thread only.
std::optional<word> capture(session& s, std::int64_t channel, source& src,
                            captureClock& clock = systemClock());

}  // namespace tonewick
