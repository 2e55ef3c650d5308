// The two ends of the latency measurement (scripts/latency.mjs), stamped on the
// wall clock (CLOCK_REALTIME), the clock a page reads as performance.timeOrigin +
// performance.now():
//   latency_probe write FIFO SECONDS [FRAMES,... [KEEP]]   feeds a pipe source
//        (48 kHz mono float) in real time, in pieces of the first FRAMES (32 when
//        none are given; SIGUSR1 moves on to the next, from a 128-frame boundary
//        of the stream), with a short impulse every 24,037 frames (just over
//        0.5 s, so its place in a 128-frame block walks through the block);
//        prints "impulse N FRAME MICROSECONDS" as each impulse is written, and
//        "pieces FRAMES" when the size changes. With KEEP (0 for none), a piece
//        of silence is left out while the pipe already holds KEEP frames or
//        more: a source that reads one period per cycle (PipeWire's pipe source)
//        then never has a backlog in its pipe, as a device that drives the graph
//        has none. Real time (SCHED_FIFO) where allowed: it stands for the
//        device, whose timing is not what is measured.
//   latency_probe read [FRAMES]        a plain libpulse client on the default
//        source (48 kHz mono float, fragments of FRAMES, 32 when not given),
//        printing "arrival MICROSECONDS" for each impulse as its data arrives.
//   latency_probe pw-read              a plain native PipeWire client on the
//        default source (pw_stream, 48 kHz mono float, node.latency 128/48000,
//        process on PipeWire's real-time data thread), printing the same, and
//        "quantum N" each time the graph's period (from its position) changes.
#include <fcntl.h>
#include <pipewire/pipewire.h>
#include <pulse/pulseaudio.h>
#include <sched.h>
#include <spa/param/audio/format-utils.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

constexpr int rate = 48000;
constexpr int defaultPiece = 32;
constexpr int programBlock = 128;  // the program's block, in frames
constexpr int longestPiece = 1024;
// Fragments of the plain client; set from its argument.
int fragment = defaultPiece;
// Set by SIGUSR1: the writer moves on to its next piece size.
volatile std::sig_atomic_t nextPiece = 0;
constexpr long spacing = 24037;
constexpr int impulseFrames = 4;
constexpr float level = 0.9f;

long long microseconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

int write(const char* fifo, double seconds, const char* sizes, long keep) {
  // The piece sizes, in order; the last one stays.
  std::array<int, 16> pieces{};
  std::size_t count = 0;
  for (const char* at = sizes; *at != '\0';) {
    char* end = nullptr;
    const long n = std::strtol(at, &end, 10);
    if (end == at || n < 1 || n > longestPiece || count == pieces.size() ||
        (*end != ',' && *end != '\0')) {
      std::fprintf(stderr, "writer: up to %zu piece sizes of 1 to %d frames, comma-separated\n",
                   pieces.size(), longestPiece);
      return 2;
    }
    pieces[count++] = static_cast<int>(n);
    at = *end == ',' ? end + 1 : end;
  }
  if (count == 0) pieces[count++] = defaultPiece;
  if (keep < 0) {
    std::fprintf(stderr, "writer: KEEP is a number of frames, 0 for none\n");
    return 2;
  }
  std::signal(SIGUSR1, [](int) { nextPiece = 1; });
  std::size_t current = 0;
  int chunk = pieces[0];
  sched_param p{};
  p.sched_priority = 50;
  if (sched_setscheduler(0, SCHED_FIFO, &p) != 0) std::fprintf(stderr, "writer: not real time\n");
  const int fd = open(fifo, O_WRONLY);
  if (fd < 0) {
    std::perror("writer: open");
    return 1;
  }
  // Paced on the monotonic clock, stamped on the wall clock.
  timespec next{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  const long long total = static_cast<long long>(seconds * rate);
  std::array<float, longestPiece> block{};
  long n = 0;
  std::printf("pieces %d\n", chunk);
  std::fflush(stdout);
  int after = 0;  // the size that follows a piece that realigns, 0 for none
  for (long long frame = 0; frame < total; frame += chunk) {
    if (after != 0) {
      chunk = after;
      after = 0;
    }
    if (nextPiece != 0) {
      nextPiece = 0;
      if (current + 1 < count) {
        // A device's periods start with the stream: each size starts on a block
        // boundary of the first, so a reader that began in the first size's
        // pieces finds every later piece where a device would put it.
        const int filler = static_cast<int>((programBlock - frame % programBlock) % programBlock);
        chunk = pieces[++current];
        if (filler != 0) {
          after = chunk;
          chunk = filler;
        }
      }
      std::printf("pieces %d\n", after != 0 ? after : chunk);
      std::fflush(stdout);
    }
    std::fill_n(block.begin(), chunk, 0.0f);
    long long at = -1;  // the impulse's first frame in this piece
    for (int i = 0; i < chunk; ++i) {
      const long long f = frame + i;
      if (f >= spacing && f % spacing < impulseFrames) {
        block[static_cast<std::size_t>(i)] = level;
        if (f % spacing == 0) at = f;
      }
    }
    next.tv_nsec += static_cast<long>(1000000000LL * chunk / rate);
    if (next.tv_nsec >= 1000000000L) {
      next.tv_nsec -= 1000000000L;
      ++next.tv_sec;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
    }
    const bool silent =
        std::all_of(block.begin(), block.begin() + chunk, [](float v) { return v == 0.0f; });
    if (keep > 0 && silent) {
      int queued = 0;
      if (ioctl(fd, FIONREAD, &queued) == 0 && queued / static_cast<int>(sizeof(float)) >= keep)
        continue;
    }
    const char* bytes = reinterpret_cast<const char*>(block.data());
    std::size_t left = static_cast<std::size_t>(chunk) * sizeof(float);
    while (left > 0) {
      const ssize_t w = ::write(fd, bytes, left);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        std::perror("writer: write");
        return 1;
      }
      bytes += w;
      left -= static_cast<std::size_t>(w);
    }
    if (at >= 0) {
      std::printf("impulse %ld %lld %lld\n", ++n, at, microseconds(CLOCK_REALTIME));
      std::fflush(stdout);
    }
  }
  close(fd);
  return 0;
}

struct reader {
  pa_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  pa_stream* stream = nullptr;
  bool quiet = true;  // the last sample seen was below the threshold
};

void readable(pa_stream* s, std::size_t, void* self) {
  auto* r = static_cast<reader*>(self);
  const long long now = microseconds(CLOCK_REALTIME);
  for (;;) {
    const void* data = nullptr;
    std::size_t bytes = 0;
    if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
    if (data != nullptr) {
      const auto* f = static_cast<const float*>(data);
      for (std::size_t i = 0; i < bytes / sizeof(float); ++i) {
        const bool loud = f[i] > level / 2;
        if (loud && r->quiet) {
          std::printf("arrival %lld\n", now);
          std::fflush(stdout);
        }
        r->quiet = !loud;
      }
    }
    pa_stream_drop(s);
  }
}

void contextState(pa_context* c, void* self) {
  auto* r = static_cast<reader*>(self);
  const pa_context_state_t state = pa_context_get_state(c);
  if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
    std::fprintf(stderr, "reader: %s\n", pa_strerror(pa_context_errno(c)));
    pa_mainloop_quit(r->loop, 1);
    return;
  }
  if (state != PA_CONTEXT_READY) return;
  const pa_sample_spec format{PA_SAMPLE_FLOAT32LE, rate, 1};
  r->stream = pa_stream_new(c, "latency probe", &format, nullptr);
  pa_stream_set_read_callback(r->stream, readable, r);
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
  attr.fragsize = static_cast<std::uint32_t>(fragment) * sizeof(float);
  if (pa_stream_connect_record(r->stream, nullptr, &attr, PA_STREAM_ADJUST_LATENCY) < 0) {
    std::fprintf(stderr, "reader: %s\n", pa_strerror(pa_context_errno(c)));
    pa_mainloop_quit(r->loop, 1);
  }
}

int read() {
  reader r;
  r.loop = pa_mainloop_new();
  r.context = pa_context_new(pa_mainloop_get_api(r.loop), "latency probe");
  pa_context_set_state_callback(r.context, contextState, &r);
  if (pa_context_connect(r.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    std::fprintf(stderr, "reader: no server\n");
    return 1;
  }
  int result = 0;
  pa_mainloop_run(r.loop, &result);
  return result;
}

struct pwReader {
  pw_main_loop* loop = nullptr;
  pw_stream* stream = nullptr;
  const spa_io_position* position = nullptr;
  std::uint64_t quantum = 0;
  bool quiet = true;
};

void pwProcess(void* self) {
  auto* r = static_cast<pwReader*>(self);
  const long long now = microseconds(CLOCK_REALTIME);
  pw_buffer* b = pw_stream_dequeue_buffer(r->stream);
  if (b == nullptr) return;
  const spa_data& d = b->buffer->datas[0];
  if (d.data != nullptr && d.chunk != nullptr) {
    const auto* f =
        reinterpret_cast<const float*>(static_cast<const char*>(d.data) + d.chunk->offset);
    const std::uint32_t n = d.chunk->size / sizeof(float);
    for (std::uint32_t i = 0; i < n; ++i) {
      const bool loud = f[i] > level / 2;
      if (loud && r->quiet) std::printf("arrival %lld\n", now);
      r->quiet = !loud;
    }
  }
  pw_stream_queue_buffer(r->stream, b);
  if (r->position != nullptr && r->position->clock.duration != r->quantum) {
    r->quantum = r->position->clock.duration;
    std::printf("quantum %llu\n", static_cast<unsigned long long>(r->quantum));
  }
  std::fflush(stdout);
}

void pwIo(void* self, std::uint32_t id, void* area, std::uint32_t) {
  if (id == SPA_IO_Position)
    static_cast<pwReader*>(self)->position = static_cast<const spa_io_position*>(area);
}

int pwRead() {
  pw_init(nullptr, nullptr);
  pwReader r;
  r.loop = pw_main_loop_new(nullptr);
  pw_stream_events events{};
  events.version = PW_VERSION_STREAM_EVENTS;
  events.process = pwProcess;
  events.io_changed = pwIo;
  r.stream =
      pw_stream_new_simple(pw_main_loop_get_loop(r.loop), "latency probe",
                           pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY,
                                             "Capture", PW_KEY_NODE_LATENCY, "128/48000",
                                             PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr),
                           &events, &r);
  if (r.stream == nullptr) {
    std::fprintf(stderr, "pw-read: no stream\n");
    return 1;
  }
  spa_audio_info_raw info{};
  info.format = SPA_AUDIO_FORMAT_F32;
  info.rate = rate;
  info.channels = 1;
  info.position[0] = SPA_AUDIO_CHANNEL_MONO;
  std::uint8_t storage[512];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
  const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
  if (pw_stream_connect(
          r.stream, PW_DIRECTION_INPUT, PW_ID_ANY,
          static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                       PW_STREAM_FLAG_RT_PROCESS),
          params, 1) < 0) {
    std::fprintf(stderr, "pw-read: no connection\n");
    return 1;
  }
  pw_main_loop_run(r.loop);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && argc <= 6 && std::strcmp(argv[1], "write") == 0)
    return write(argv[2], std::atof(argv[3]), argc >= 5 ? argv[4] : "",
                 argc == 6 ? std::atol(argv[5]) : 0);
  if ((argc == 2 || argc == 3) && std::strcmp(argv[1], "read") == 0) {
    if (argc == 3) fragment = std::clamp(std::atoi(argv[2]), 1, longestPiece);
    return read();
  }
  if (argc == 2 && std::strcmp(argv[1], "pw-read") == 0) return pwRead();
  std::fprintf(stderr,
               "usage: latency_probe write FIFO SECONDS [FRAMES,... [KEEP]] | "
               "latency_probe read [FRAMES] | latency_probe pw-read\n");
  return 2;
}
