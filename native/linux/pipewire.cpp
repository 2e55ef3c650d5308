// The PipeWire binding of the capture run: a loop of its own on the capture
// thread, a context, the connection, the registry's view of the graph and one
// capture stream, each released in reverse order by close, whichever way the run
// leaves. The stream's process event comes on this loop, so that the capture
// thread, raised as on libpulse, takes every block; PipeWire's own data thread,
// which moves the buffers, is raised by its real-time module (client-rt.conf).
#include "pipewire.h"

#include <pipewire/pipewire.h>
#include <spa/debug/types.h>
#include <spa/param/audio/format-utils.h>
#include <spa/param/audio/type-info.h>
#include <spa/pod/builder.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "encoder.h"
#include "pipewire_graph.h"
#include "pulse.h"
#include "realtime.h"
#include "sound_stack.h"

namespace tonewick {
namespace {

using steady = std::chrono::steady_clock;

// How long the server has to answer a step of the set-up (connect, describe the
// graph, negotiate the stream): one that takes longer is taken as unreachable.
constexpr std::chrono::milliseconds setupLimit = std::chrono::seconds(5);
// How long the server has to say whether the node is still there, after the
// stream failed or stalled: a server that takes longer counts as failing, not as
// having lost the node.
constexpr std::chrono::milliseconds presenceLimit = std::chrono::seconds(1);

// The positions of audio.position ("FL,FR"), or false when a name is unknown or
// the count is not channels: the stream then asks for unpositioned channels.
bool parsePositions(std::string_view text, std::uint32_t channels, spa_audio_info_raw& info) {
  std::uint32_t n = 0;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    std::string name(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    while (!name.empty() && name.front() == ' ') name.erase(0, 1);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (n >= channels || n >= SPA_AUDIO_MAX_CHANNELS) return false;
    const spa_type_info* type = spa_debug_type_find_short(spa_type_audio_channel, name.c_str());
    if (type == nullptr || name.empty()) return false;
    info.position[n++] = type->type;
  }
  return n == channels;
}

class pipewireSource final : public source {
 public:
  explicit pipewireSource(std::string device) : wanted_(std::move(device)) {}
  pipewireSource(const pipewireSource&) = delete;
  pipewireSource& operator=(const pipewireSource&) = delete;
  ~pipewireSource() override { close(); }

  openResult open() override;
  bool prepare() override;
  bool start() override;
  void stop() override {
    if (stream_ != nullptr) pw_stream_set_active(stream_, false);
  }
  waitResult wait(std::uint32_t milliseconds) override;
  std::optional<audioBuffer> next() override;
  bool release(std::uint32_t frames) override;
  void close() override;
  // The server, still answering, no longer has a source of the node's name.
  bool gone() override;

 private:
  // Runs the loop until done() holds or until limit has passed; false on the
  // limit or when the loop failed.
  template <class Done>
  bool runUntil(Done done, steady::duration limit);
  // The stream still records from its source.
  bool usable() const {
    if (stream_ == nullptr || failed_ || graph_ == nullptr || graph_->broken()) return false;
    if (!graph_->present(node_.id)) return false;
    const pw_stream_state state = pw_stream_get_state(stream_, nullptr);
    return state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING;
  }
  void noteQuantum();

  static void stateChanged(void* self, pw_stream_state, pw_stream_state state, const char*);
  static void paramChanged(void* self, std::uint32_t id, const spa_pod* param);
  static void ioChanged(void* self, std::uint32_t id, void* area, std::uint32_t size);
  static void process(void* self) { static_cast<pipewireSource*>(self)->pending_ = true; }

  pw_loop* loop_ = nullptr;
  bool entered_ = false;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  std::unique_ptr<pipewireGraph> graph_;
  pw_stream* stream_ = nullptr;
  spa_hook streamListener_{};

  // The node's name; empty for the default source until the first open resolves
  // it. It stays for a reopen, so that the run never reaches another source (the
  // default may have moved).
  std::string wanted_;
  pipewireNode node_;
  std::uint32_t channels_ = 0;
  bool formatted_ = false;  // the negotiated format is the one asked for
  bool failed_ = false;     // the stream reported an error or was unlinked
  bool pending_ = false;    // a process event came since the last empty dequeue
  pw_buffer* held_ = nullptr;
  // The graph's position, written by PipeWire's data thread.
  const spa_io_position* position_ = nullptr;
  bool quantumNoted_ = false;
};

template <class Done>
bool pipewireSource::runUntil(Done done, steady::duration limit) {
  const steady::time_point until = steady::now() + limit;
  while (!done()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - steady::now());
    if (left.count() <= 0) return false;
    if (pw_loop_iterate(loop_, static_cast<int>(left.count())) < 0) return false;
  }
  return true;
}

openResult pipewireSource::open() {
  const openResult unreachable{0, word::device};
  usePipewire();
  // A reopen starts from nothing the last stream left.
  channels_ = 0;
  formatted_ = failed_ = pending_ = quantumNoted_ = false;
  loop_ = pw_loop_new(nullptr);
  if (loop_ == nullptr) return unreachable;
  pw_loop_enter(loop_);
  entered_ = true;
  // client-rt.conf: the real-time module raises the data thread of the context.
  context_ = pw_context_new(
      loop_,
      pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", PW_KEY_APP_NAME, "Tonewick", nullptr),
      0);
  if (context_ == nullptr) return unreachable;
  core_ = pw_context_connect(context_, nullptr, 0);
  if (core_ == nullptr) return unreachable;
  graph_ = std::make_unique<pipewireGraph>(core_, pipewireGraph::handlers{});
  graph_->settle();
  if (!runUntil([this] { return graph_->settled() || graph_->broken(); }, setupLimit) ||
      graph_->broken())
    return unreachable;
  if (wanted_.empty()) wanted_ = graph_->defaultSource();
  if (wanted_.empty()) return unreachable;
  const std::optional<pipewireNode> node = graph_->find(wanted_);
  if (!node) return unreachable;
  node_ = *node;
  // The adapter converts any rate the device runs: only the channels are the
  // device's. The rule on them is the Pulse source's.
  const std::optional<std::int64_t> channels =
      acceptSourceFormat(sampleRate, static_cast<std::uint32_t>(node_.channels));
  if (!channels) return {0, word::format};
  channels_ = static_cast<std::uint32_t>(*channels);
  return {*channels, std::nullopt};
}

bool pipewireSource::prepare() {
  static const pw_stream_events events = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.state_changed = stateChanged;
    e.param_changed = paramChanged;
    e.io_changed = ioChanged;
    e.process = process;
    return e;
  }();
  char latency[32];
  std::snprintf(latency, sizeof latency, "%u/%u", wantedQuantum, sampleRate);
  // Never moved to another source behind the run's back: a source that goes away
  // fails the stream, as a lost device does on Windows, and the run waits for that
  // same node name. Nothing is remixed.
  pw_properties* props = pw_properties_new(
      PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE, "Production",
      PW_KEY_NODE_LATENCY, latency, PW_KEY_TARGET_OBJECT, node_.name.c_str(),
      PW_KEY_NODE_DONT_RECONNECT, "true", PW_KEY_STREAM_DONT_REMIX, "true", nullptr);
  if (props == nullptr) return false;
  // The program's name and process on the node too, where mixers and the Pulse
  // server's view of it look, as libpulse puts them on its streams.
  static const char* const application[] = {PW_KEY_APP_NAME,
                                            PW_KEY_APP_PROCESS_ID,
                                            PW_KEY_APP_PROCESS_BINARY,
                                            PW_KEY_APP_PROCESS_USER,
                                            PW_KEY_APP_PROCESS_HOST,
                                            PW_KEY_APP_LANGUAGE,
                                            nullptr};
  pw_properties_update_keys(props, &pw_context_get_properties(context_)->dict, application);
  stream_ = pw_stream_new(core_, "Instrument", props);  // takes props
  if (stream_ == nullptr) return false;
  pw_stream_add_listener(stream_, &streamListener_, &events, this);

  spa_audio_info_raw info{};
  info.format = SPA_AUDIO_FORMAT_F32;
  info.rate = sampleRate;
  info.channels = channels_;
  if (!parsePositions(node_.positions, channels_, info)) info.flags |= SPA_AUDIO_FLAG_UNPOSITIONED;
  std::uint8_t storage[1024];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
  const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
  if (params[0] == nullptr) return false;
  // Inactive until start; the process event on this loop (no RT_PROCESS).
  const auto flags =
      static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                   PW_STREAM_FLAG_INACTIVE | PW_STREAM_FLAG_DONT_RECONNECT);
  if (pw_stream_connect(stream_, PW_DIRECTION_INPUT, PW_ID_ANY, flags, params, 1) < 0) return false;
  // Connected: the stream pauses. An inactive stream negotiates its format only
  // once it is started.
  const auto settled = [this] {
    return failed_ || pw_stream_get_state(stream_, nullptr) >= PW_STREAM_STATE_PAUSED;
  };
  return runUntil(settled, setupLimit) && usable();
}

bool pipewireSource::start() {
  if (!usable() || pw_stream_set_active(stream_, true) < 0) return false;
  return runUntil([this] { return failed_ || formatted_; }, setupLimit) && usable() && formatted_;
}

void pipewireSource::stateChanged(void* self, pw_stream_state, pw_stream_state state, const char*) {
  auto* me = static_cast<pipewireSource*>(self);
  if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED) me->failed_ = true;
}

void pipewireSource::paramChanged(void* self, std::uint32_t id, const spa_pod* param) {
  auto* me = static_cast<pipewireSource*>(self);
  if (id != SPA_PARAM_Format) return;
  if (param == nullptr) {
    me->formatted_ = false;
    return;
  }
  // The stream must be what the run reads.
  spa_audio_info_raw got{};
  me->formatted_ = spa_format_audio_raw_parse(param, &got) >= 0 &&
                   got.format == SPA_AUDIO_FORMAT_F32 && got.rate == sampleRate &&
                   got.channels == me->channels_;
  if (!me->formatted_) me->failed_ = true;
}

void pipewireSource::ioChanged(void* self, std::uint32_t id, void* area, std::uint32_t size) {
  auto* me = static_cast<pipewireSource*>(self);
  if (id != SPA_IO_Position) return;
  me->position_ = area != nullptr && size >= sizeof(spa_io_position)
                      ? static_cast<const spa_io_position*>(area)
                      : nullptr;
}

waitResult pipewireSource::wait(std::uint32_t milliseconds) {
  const bool woken =
      runUntil([this] { return pending_ || !usable(); }, std::chrono::milliseconds(milliseconds));
  if (!usable()) return waitResult::failed;
  return woken ? waitResult::signalled : waitResult::timeout;
}

void pipewireSource::noteQuantum() {
  if (quantumNoted_ || position_ == nullptr) return;
  // Written by the data thread each cycle; a torn read only delays the note.
  const auto quantum =
      static_cast<std::uint32_t>(__atomic_load_n(&position_->clock.duration, __ATOMIC_RELAXED));
  const std::uint32_t rate = position_->clock.rate.denom;
  if (quantum == 0 || rate == 0) return;
  quantumNoted_ = true;
  if (const std::optional<std::string> note = quantumNote(quantum, rate, graph_->settings()))
    std::fprintf(stderr, "%s\n", note->c_str());
}

std::optional<audioBuffer> pipewireSource::next() {
  if (!usable()) return std::nullopt;
  // A buffer that carries no frames (a source with nothing to give queues empty
  // chunks) goes straight back: held, it would stand for "nothing to read" for
  // ever and keep every later buffer from the run.
  for (;;) {
    if (held_ == nullptr) held_ = pw_stream_dequeue_buffer(stream_);
    if (held_ == nullptr) {
      pending_ = false;
      return audioBuffer{};
    }
    if (!quantumNoted_) noteQuantum();
    const spa_buffer* b = held_->buffer;
    audioBuffer buf;
    if (b != nullptr && b->n_datas >= 1 && b->datas[0].chunk != nullptr) {
      const spa_data& d = b->datas[0];
      const std::uint32_t frameBytes = channels_ * sizeof(float);
      const std::uint32_t offset = std::min(d.chunk->offset, d.maxsize);
      const std::uint32_t bytes = std::min(d.chunk->size, d.maxsize - offset);
      if (bytes % frameBytes != 0) return std::nullopt;
      buf.frames = bytes / frameBytes;
      if (d.data == nullptr || (d.chunk->flags & SPA_CHUNK_FLAG_EMPTY) != 0) {
        buf.silent = true;
      } else {
        buf.data =
            reinterpret_cast<const float*>(static_cast<const std::uint8_t*>(d.data) + offset);
      }
      buf.discontinuity = (d.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) != 0;
    }
    if (buf.frames > 0) return buf;
    const bool queued = pw_stream_queue_buffer(stream_, held_) == 0;
    held_ = nullptr;
    if (!queued) return std::nullopt;
  }
}

bool pipewireSource::release(std::uint32_t) {
  if (held_ == nullptr) return usable();
  const bool queued = pw_stream_queue_buffer(stream_, held_) == 0;
  held_ = nullptr;
  return queued;
}

bool pipewireSource::gone() {
  if (loop_ == nullptr || graph_ == nullptr || graph_->broken() || wanted_.empty()) return false;
  // A round trip: every removal the server sent before it has come by its end.
  graph_->settle();
  const bool answered =
      runUntil([this] { return graph_->settled() || graph_->broken(); }, presenceLimit);
  if (!answered || graph_->broken()) return false;
  return !graph_->find(wanted_).has_value();
}

void pipewireSource::close() {
  if (stream_ != nullptr) {
    if (held_ != nullptr) pw_stream_queue_buffer(stream_, held_);
    held_ = nullptr;
    spa_hook_remove(&streamListener_);
    pw_stream_destroy(stream_);
    stream_ = nullptr;
    position_ = nullptr;
  }
  graph_.reset();
  if (core_ != nullptr) {
    pw_core_disconnect(core_);
    core_ = nullptr;
  }
  if (context_ != nullptr) {
    pw_context_destroy(context_);
    context_ = nullptr;
  }
  if (loop_ != nullptr) {
    if (entered_) pw_loop_leave(loop_);
    entered_ = false;
    pw_loop_destroy(loop_);
    loop_ = nullptr;
  }
}

}  // namespace

std::optional<word> capturePipewire(session& s, std::int64_t channel) {
  // Before the stream exists, so that its first buffer is already served promptly;
  // and the threads that carry each block on to the page with it.
  raiseCaptureThread();
  raiseHandOffThreads();
  pipewireSource src(s.Device);
  return capture(s, channel, src);
}

}  // namespace tonewick
