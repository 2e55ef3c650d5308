// The Pulse binding of the capture run: a private main loop, a context, the
// chosen (or default) source's description and one recording stream, each released in
// reverse order by close, whichever way the run leaves. Capture thread only.
#include <pulse/pulseaudio.h>

#include <array>
#include <chrono>
#include <string>
#include <thread>

#include "coalesce.h"
#include "encoder.h"
#include "pulse.h"
#include "realtime.h"

namespace tonewick {
namespace {

using steady = std::chrono::steady_clock;

// How long the server has to answer a request of the set-up (connect, describe,
// stream ready, cork): a server that takes longer is taken as unreachable.
constexpr std::chrono::milliseconds setupLimit = std::chrono::seconds(5);
// How long the server has to say whether the source is still there, after the
// stream failed or stalled: a server that takes longer counts as failing, not as
// having lost the source.
constexpr std::chrono::milliseconds presenceLimit = std::chrono::seconds(1);

class pulseSource final : public source {
 public:
  // device: the source's name; empty for the server's default source.
  explicit pulseSource(std::string device) : sourceName_(std::move(device)) {}
  pulseSource(const pulseSource&) = delete;
  pulseSource& operator=(const pulseSource&) = delete;
  ~pulseSource() override { close(); }

  openResult open() override;
  bool prepare() override;
  bool start() override { return cork(false); }
  // A server that stopped answering would hold the run's end (and the page's
  // "device") for the whole set-up limit: the stream is then left uncorked, as
  // close disconnects it without waiting for an answer.
  void stop() override {
    if (!quiet_) cork(true);
  }
  waitResult wait(std::uint32_t milliseconds) override;
  std::optional<audioBuffer> next() override;
  bool release(std::uint32_t frames) override;
  void close() override;
  // The server, still answering, no longer knows the source's name.
  bool gone() override;

 private:
  // Runs the loop until done() holds or until limit has passed; false on the
  // limit or when the loop failed.
  template <class Done>
  bool runUntil(Done done, steady::duration limit);
  bool streamReady() const noexcept {
    return stream_ != nullptr && pa_stream_get_state(stream_) == PA_STREAM_READY;
  }
  bool cork(bool paused);

  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  bool connected_ = false;  // pa_context_connect succeeded: disconnect at close
  bool recording_ = false;  // pa_stream_connect_record succeeded: disconnect at close

  // The source, as the server described it. Its name stays for a reopen, so
  // that the run never reaches another source (the default may have moved).
  std::string sourceName_;
  pa_sample_spec spec_{};
  pa_channel_map map_{};
  bool described_ = false;
  bool answered_ = false;

  std::uint32_t frameBytes_ = 0;
  bool overflowed_ = false;  // the server dropped data since the last buffer
  bool quiet_ = false;       // the last wait timed out: the server may be hung
  // Data came since a peek last found none. Kept from the read callback rather
  // than asked of libpulse, each of whose calls asks the system for the process
  // id (its fork check): several times a block otherwise.
  bool arrived_ = false;
  // The server sends each piece of its source as it comes, whatever fragment
  // was asked for: pieces smaller than a block are read about once a block.
  wakePlan plan_;
};

template <class Done>
bool pulseSource::runUntil(Done done, steady::duration limit) {
  const steady::time_point until = steady::now() + limit;
  while (!done()) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - steady::now());
    if (left.count() <= 0) return false;
    if (pa_mainloop_prepare(loop_, static_cast<int>(left.count())) < 0) return false;
    if (pa_mainloop_poll(loop_) < 0) return false;
    if (pa_mainloop_dispatch(loop_) < 0) return false;
  }
  return true;
}

openResult pulseSource::open() {
  const openResult unreachable{0, word::device};
  loop_ = pa_mainloop_new();
  if (loop_ == nullptr) return unreachable;
  context_ = pa_context_new(pa_mainloop_get_api(loop_), "Tonewick");
  if (context_ == nullptr) return unreachable;
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    return unreachable;
  connected_ = true;
  const auto settled = [this] {
    const pa_context_state_t state = pa_context_get_state(context_);
    return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
  };
  if (!runUntil(settled, setupLimit) || pa_context_get_state(context_) != PA_CONTEXT_READY)
    return unreachable;

  // The default source's name unless one was chosen, then its sample format and
  // channel count. A chosen name the server does not know ends in "device".
  described_ = false;
  if (sourceName_.empty()) {
    answered_ = false;
    pa_operation* asked = pa_context_get_server_info(
        context_,
        [](pa_context*, const pa_server_info* info, void* self) {
          auto* me = static_cast<pulseSource*>(self);
          if (info != nullptr && info->default_source_name != nullptr)
            me->sourceName_ = info->default_source_name;
          me->answered_ = true;
        },
        this);
    if (asked == nullptr) return unreachable;
    pa_operation_unref(asked);
    if (!runUntil([this] { return answered_; }, setupLimit) || sourceName_.empty())
      return unreachable;
  }

  answered_ = false;
  pa_operation* const described = pa_context_get_source_info_by_name(
      context_, sourceName_.c_str(),
      [](pa_context*, const pa_source_info* info, int eol, void* self) {
        auto* me = static_cast<pulseSource*>(self);
        if (eol != 0) {
          me->answered_ = true;
          return;
        }
        if (info == nullptr || me->described_) return;
        me->spec_ = info->sample_spec;
        me->map_ = info->channel_map;
        me->described_ = true;
      },
      this);
  if (described == nullptr) return unreachable;
  pa_operation_unref(described);
  if (!runUntil([this] { return answered_; }, setupLimit) || !described_) return unreachable;

  const std::optional<std::int64_t> channels = acceptSourceFormat(spec_.rate, spec_.channels);
  if (!channels) return {0, word::format};
  return {*channels, std::nullopt};
}

bool pulseSource::prepare() {
  // 48 kHz float in the source's own channels and order: nothing is remixed, and
  // the server resamples from the source's own rate.
  const pa_sample_spec wanted{PA_SAMPLE_FLOAT32LE, sampleRate, spec_.channels};
  pa_channel_map map = map_;
  if (map.channels != spec_.channels || pa_channel_map_valid(&map) == 0)
    pa_channel_map_init_extend(&map, spec_.channels, PA_CHANNEL_MAP_AUX);
  stream_ = pa_stream_new(context_, "Instrument", &wanted, &map);
  if (stream_ == nullptr) return false;
  pa_stream_set_overflow_callback(
      stream_, [](pa_stream*, void* self) { static_cast<pulseSource*>(self)->overflowed_ = true; },
      this);
  pa_stream_set_read_callback(
      stream_,
      [](pa_stream*, std::size_t, void* self) { static_cast<pulseSource*>(self)->arrived_ = true; },
      this);

  frameBytes_ = static_cast<std::uint32_t>(pa_frame_size(&wanted));
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.tlength = static_cast<std::uint32_t>(-1);
  attr.prebuf = static_cast<std::uint32_t>(-1);
  attr.minreq = static_cast<std::uint32_t>(-1);
  attr.fragsize = fragmentFrames * frameBytes_;
  // Corked until start; never moved to another source behind the run's back (a
  // source that goes away fails the stream, as a lost device does on Windows).
  const auto flags =
      static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED |
                                     PA_STREAM_DONT_MOVE | PA_STREAM_NO_REMIX_CHANNELS);
  if (pa_stream_connect_record(stream_, sourceName_.c_str(), &attr, flags) < 0) return false;
  recording_ = true;
  const auto settled = [this] {
    const pa_stream_state_t state = pa_stream_get_state(stream_);
    return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
  };
  if (!runUntil(settled, setupLimit) || !streamReady()) return false;
  // The server may not give what was asked: the stream must be what the run reads.
  const pa_sample_spec* got = pa_stream_get_sample_spec(stream_);
  return got != nullptr && pa_sample_spec_equal(got, &wanted) != 0;
}

bool pulseSource::cork(bool paused) {
  if (!streamReady()) return false;
  int done = 0;  // 1 succeeded, -1 failed
  pa_operation* op = pa_stream_cork(
      stream_, paused ? 1 : 0,
      [](pa_stream*, int success, void* result) { *static_cast<int*>(result) = success ? 1 : -1; },
      &done);
  if (op == nullptr) return false;
  const bool answered = runUntil([&done] { return done != 0; }, setupLimit);
  // The callback may still come after a timeout: it must not write to done then.
  if (!answered) pa_operation_cancel(op);
  pa_operation_unref(op);
  return answered && done == 1;
}

waitResult pulseSource::wait(std::uint32_t milliseconds) {
  // At most a block's time: what comes meanwhile waits in the server's queue.
  if (const auto until = plan_.beforeWait(steady::now())) std::this_thread::sleep_until(*until);
  const auto readable = [this] { return !streamReady() || arrived_; };
  quiet_ = !runUntil(readable, std::chrono::milliseconds(milliseconds));
  if (quiet_) return streamReady() ? waitResult::timeout : waitResult::failed;
  return streamReady() ? waitResult::signalled : waitResult::failed;
}

std::optional<audioBuffer> pulseSource::next() {
  if (!streamReady()) return std::nullopt;
  if (!arrived_) return audioBuffer{};
  const void* data = nullptr;
  std::size_t bytes = 0;
  if (pa_stream_peek(stream_, &data, &bytes) < 0) return std::nullopt;
  if (bytes == 0) {
    // All read: the next data comes with a read callback.
    arrived_ = false;
    return audioBuffer{};  // nothing to read, nothing to drop
  }
  if (bytes % frameBytes_ != 0) {
    pa_stream_drop(stream_);
    return std::nullopt;
  }
  audioBuffer buf;
  buf.frames = static_cast<std::uint32_t>(bytes / frameBytes_);
  buf.discontinuity = overflowed_;
  overflowed_ = false;
  if (data == nullptr) {
    // A hole in the server's buffer: that many frames were lost.
    buf.silent = true;
    buf.discontinuity = true;
  } else {
    buf.data = static_cast<const float*>(data);
  }
  plan_.handed(buf.frames, buf.discontinuity);
  return buf;
}

bool pulseSource::release(std::uint32_t) {
  return pa_stream_drop(stream_) == 0;
}

bool pulseSource::gone() {
  if (context_ == nullptr || pa_context_get_state(context_) != PA_CONTEXT_READY) return false;
  bool answered = false, known = false;
  struct lookup {
    bool* answered;
    bool* known;
  } asked{&answered, &known};
  pa_operation* const op = pa_context_get_source_info_by_name(
      context_, sourceName_.c_str(),
      [](pa_context*, const pa_source_info* info, int eol, void* self) {
        const auto* l = static_cast<lookup*>(self);
        if (eol != 0) {
          *l->answered = true;
          return;
        }
        if (info != nullptr) *l->known = true;
      },
      &asked);
  if (op == nullptr) return false;
  const bool inTime = runUntil([&answered] { return answered; }, presenceLimit);
  // The callback may still come after a timeout: it must not write to the locals then.
  if (!inTime) pa_operation_cancel(op);
  pa_operation_unref(op);
  return inTime && !known;
}

void pulseSource::close() {
  overflowed_ = false;
  quiet_ = false;
  if (stream_ != nullptr) {
    if (recording_) pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
    recording_ = false;
  }
  if (context_ != nullptr) {
    if (connected_) pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
    connected_ = false;
  }
  if (loop_ != nullptr) {
    pa_mainloop_free(loop_);
    loop_ = nullptr;
  }
}

}  // namespace

std::optional<word> capturePulse(session& s, std::int64_t channel) {
  // Before the stream exists, so that its first buffer is already served promptly;
  // and the threads that carry each block on to the page with it.
  raiseCaptureThread();
  raiseHandOffThreads();
  pulseSource src(s.Device);
  return capture(s, channel, src);
}

}  // namespace tonewick
