#include "capture.h"

#include <span>

#include "encoder.h"

namespace tonewick {

namespace {

// Calls close once the run leaves, whichever way: after stop, before anything else.
class closer {
 public:
  explicit closer(source& src) noexcept : src_(src) {}
  closer(const closer&) = delete;
  closer& operator=(const closer&) = delete;
  ~closer() { src_.close(); }

 private:
  source& src_;
};

// Calls stop once the run leaves a started stream.
class stopper {
 public:
  explicit stopper(source& src) noexcept : src_(src) {}
  stopper(const stopper&) = delete;
  stopper& operator=(const stopper&) = delete;
  ~stopper() { src_.stop(); }

 private:
  source& src_;
};

// Once the stream runs: every buffer-ready event drains every buffer available.
// Allocates nothing and waits only on the event.
std::optional<word> stream(session& s, std::int64_t channel, std::int64_t channels, source& src) {
  encoder enc{};
  // Waits in a row that brought no frames: a device that keeps signalling but
  // delivers nothing has stalled as surely as one that never signals.
  int timeouts = 0;
  bool delivered = false;  // frames came in this run
  const auto offer = [&s](const packet& p) { s.offer(p); };
  while (!s.stopped()) {
    const int tolerated = delivered ? toleratedTimeouts : toleratedFirstTimeouts;
    switch (src.wait(waitMilliseconds)) {
      case waitResult::signalled:
        break;
      case waitResult::timeout:
        if (++timeouts > tolerated) return word::device;
        continue;
      case waitResult::failed:
      case waitResult::other:
        return word::device;
    }
    bool frames = false;
    while (!s.stopped()) {
      const std::optional<audioBuffer> buf = src.next();
      if (!buf) return word::device;
      if (buf->frames == 0) break;
      frames = true;
      // An empty view for a buffer the encoder must refuse (too large, or no data
      // without the silent flag): it is still released before the run fails.
      std::span<const float> view;
      if (buf->data != nullptr && buf->frames <= maxBufferFrames && !buf->silent) {
        view = {buf->data,
                static_cast<std::size_t>(buf->frames) * static_cast<std::size_t>(channels)};
      }
      const bool taken =
          enc.push(view, buf->frames, channels, channel, buf->silent, buf->discontinuity, offer);
      const bool released = src.release(buf->frames);
      if (!released || !taken) return word::device;
    }
    if (frames) {
      delivered = true;
      timeouts = 0;
    } else if (++timeouts > tolerated && !s.stopped()) {
      return word::device;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<word> capture(session& s, std::int64_t channel, source& src) {
  // A std::thread is one operating-system thread for its whole life, so the run
  // is pinned already.
  const openResult opened = src.open();
  const closer closing(src);
  if (opened.failure) return opened.failure;
  // Below 0 cannot come from a session (its channel is 1 to 64); it names no
  // channel all the same.
  if (channel < 0 || channel >= opened.channels) return word::channel;
  if (!src.prepare()) return src.prepareFailure();

  if (s.stopped()) return std::nullopt;
  s.signal(word::ready);
  // done wins a tie in awaitArm; stopped is asked again all the same, since the
  // session may end between the wake-up and here.
  if (s.awaitArm() == woke::done || s.stopped()) return std::nullopt;

  if (!src.start()) return word::device;
  const stopper running(src);
  return stream(s, channel, opened.channels, src);
}

}  // namespace tonewick
