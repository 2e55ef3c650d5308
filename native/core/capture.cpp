#include "capture.h"

#include <span>

#include "encoder.h"

namespace tonewick {

void captureClock::pause(session& s, std::chrono::milliseconds d) {
  s.awaitDone(now() + d);
}

captureClock& systemClock() noexcept {
  static captureClock system;
  return system;
}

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

// How a stream ended: the session ended (nothing), a reason word, or its device
// went away.
struct streamEnd {
  std::optional<word> reason;
  bool lost = false;
};

// What the run streams with, kept across a device's return: the encoder (so the
// numbering goes on) and whether the next buffer follows a gap.
struct streamState {
  encoder enc{};
  std::int64_t channels = 0;
  bool gap = false;
};

// Once the stream runs: every buffer-ready event drains every buffer available,
// and liveness judges each wait. Allocates nothing and waits only on the event.
streamEnd stream(session& s, std::int64_t channel, streamState& st, source& src,
                 captureClock& clock) {
  const auto offer = [&s](const packet& p) { s.offer(p); };
  // A failure is the device's unless the device went away.
  const auto failure = [&src] {
    return src.gone() ? streamEnd{std::nullopt, true} : streamEnd{word::device, false};
  };
  liveness live(clock.now());
  while (!s.stopped()) {
    sourceEvent event = sourceEvent::timeout;
    switch (src.wait(waitMilliseconds)) {
      case waitResult::signalled:
        event = sourceEvent::emptyWake;
        break;
      case waitResult::timeout:
        break;
      case waitResult::failed:
      case waitResult::other:
        return failure();
    }
    while (event != sourceEvent::timeout && !s.stopped()) {
      const std::optional<audioBuffer> buf = src.next();
      if (!buf) return failure();
      if (buf->frames == 0) break;
      event = sourceEvent::frames;
      // An empty view for a buffer the encoder must refuse (too large, or no data
      // without the silent flag): it is still released before the run fails.
      std::span<const float> view;
      if (buf->data != nullptr && buf->frames <= maxBufferFrames && !buf->silent) {
        view = {buf->data,
                static_cast<std::size_t>(buf->frames) * static_cast<std::size_t>(st.channels)};
      }
      const bool taken = st.enc.push(view, buf->frames, st.channels, channel, buf->silent,
                                     buf->discontinuity || st.gap, offer);
      if (taken) st.gap = false;
      const bool released = src.release(buf->frames);
      if (!released || !taken) return {word::device, false};
    }
    if (s.stopped()) break;
    switch (live.note(event, clock.now())) {
      case liveVerdict::goOn:
        break;
      case liveVerdict::stalled:
        // A device that went away may fall silent without any call failing.
        return src.gone() ? streamEnd{std::nullopt, true} : streamEnd{word::device, false};
      case liveVerdict::gone:
        return {std::nullopt, true};
    }
  }
  return {};
}

// How waiting for a device ended: the session ended (nothing, not resumed), a
// reason word, or the device streams again.
struct returnEnd {
  std::optional<word> reason;
  bool resumed = false;
};

// The device went away (the source is closed): looks for the same device until
// it answers or returnLimit has passed, and starts it again for the same channel.
// The pump is woken at every look, so that a page that stopped answering still
// ends the session. A stream this thread serves is served at every look too:
// what was queued when the device went leaves as the page frees the window, not
// only once the device is back, and a window that stays full still times out.
returnEnd awaitReturn(session& s, std::int64_t channel, streamState& st, source& src,
                      captureClock& clock) {
  const returnWait waiting(clock.now());
  while (!s.stopped()) {
    if (s.served()) s.serve();
    const steadyTime now = clock.now();
    if (waiting.over(now)) return {word::device, false};
    clock.pause(s, waiting.pauseAt(now));
    s.nudge();
    if (s.stopped()) break;
    const openResult opened = src.open();
    if (opened.failure && *opened.failure != word::device) return {opened.failure, false};
    if (!opened.failure) {
      if (channel >= opened.channels) return {word::channel, false};
      if (src.prepare() && src.start()) {
        st.channels = opened.channels;
        st.gap = true;
        return {std::nullopt, true};
      }
    }
    // Not there yet, or not ready: everything it acquired goes before the next look.
    src.close();
  }
  return {};
}

}  // namespace

std::optional<word> capture(session& s, std::int64_t channel, source& src, captureClock& clock) {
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
  streamState st;
  st.channels = opened.channels;
  for (;;) {
    streamEnd end;
    {
      const stopper running(src);
      end = stream(s, channel, st, src, clock);
    }
    if (!end.lost || s.stopped()) return end.reason;
    src.close();
    // The page hears of it; a full state queue waits for the pump (or the end).
    if (!s.signal(word::gone)) return std::nullopt;
    const returnEnd back = awaitReturn(s, channel, st, src, clock);
    if (!back.resumed) return back.reason;
    if (!s.signal(word::back)) return std::nullopt;
  }
}

}  // namespace tonewick
