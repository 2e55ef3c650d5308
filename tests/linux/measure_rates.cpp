// Measurement, not assertion: a 1 kHz tone recorded through the program's own
// Pulse capture run (or, with TONEWICK_AUDIO=pipewire, its native PipeWire one) from sources at
// 48, 44.1 and 96 kHz, all fed by one signal at once, and the figures printed: the tone's frequency
// in the 48 kHz blocks, its level, and the latency each rate adds against the 48 kHz source. Exits
// non-zero only when a stream brought no tone at all (nothing to measure).
#include <pulse/error.h>
#include <pulse/simple.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "packet_bytes.h"
#include "pipewire.h"
#include "pulse.h"
#include "session.h"

namespace tonewick {
namespace {

using steady = std::chrono::steady_clock;

constexpr double toneHertz = 1000;
constexpr double amplitude = 0.5;
constexpr int rates[] = {48000, 44100, 96000};

// The first line a shell command writes.
std::string firstLine(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return {};
  char line[256] = {};
  if (std::fgets(line, sizeof line, pipe.get()) == nullptr) return {};
  std::string out(line);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// pactl's answer to a command, its first line.
std::string pactl(const std::string& args) {
  return firstLine("pactl " + args + " 2>&1");
}

struct stream {
  int rate = 0;
  std::string source;
  std::unique_ptr<session> s;
  std::thread run;
  // Samples by position (sequence number x 128), and when each packet was taken.
  std::vector<float> samples;
  std::vector<bool> have;
  std::vector<steady::time_point> takenAt;  // per packet
  long packets = 0, gaps = 0;
  std::uint32_t last = 0;
  bool any = false;
};

void take(stream& st) {
  packet p;
  while (st.s->data.take(p)) {
    const steady::time_point now = steady::now();
    const std::uint32_t seq = test::sequenceOf(p);
    if (st.any && seq != st.last + 1) ++st.gaps;
    st.any = true;
    st.last = seq;
    ++st.packets;
    const std::size_t at = static_cast<std::size_t>(seq) * 128;
    if (st.samples.size() < at + 128) {
      st.samples.resize(at + 128);
      st.have.resize(at + 128);
      st.takenAt.resize(seq + 1);
    }
    for (int k = 0; k < 128; ++k) {
      st.samples[at + k] = test::sampleOf(p, k) / 32768.0f;
      st.have[at + k] = true;
    }
    st.takenAt[seq] = now;
  }
}

struct figures {
  bool ok = false;
  double hertz = 0, rmsDb = 0;
  steady::time_point onsetAt{};
};

figures analyse(const stream& st) {
  figures f;
  std::size_t onset = 0;
  while (onset < st.samples.size() && !(st.have[onset] && std::fabs(st.samples[onset]) > 0.25))
    ++onset;
  if (onset == st.samples.size()) return f;
  // Arrival of the onset: its packet's take, less the frames after it in the packet.
  const std::size_t packetOf = onset / 128;
  f.onsetAt =
      st.takenAt[packetOf] - std::chrono::duration_cast<steady::duration>(
                                 std::chrono::duration<double>((127 - onset % 128) / 48000.0));
  // The steady part: 0.5 s to 2.5 s after the onset.
  const std::size_t from = onset + 24000, to = std::min(st.samples.size(), onset + 120000);
  double first = -1, lastCrossing = -1, sum = 0;
  long crossings = 0, counted = 0;
  for (std::size_t i = from + 1; i < to; ++i) {
    if (!st.have[i] || !st.have[i - 1]) continue;
    const float a = st.samples[i - 1], b = st.samples[i];
    sum += double(b) * b;
    ++counted;
    if (a < 0 && b >= 0) {
      const double t = (i - 1) + a / (a - b);  // linear interpolation
      if (first < 0) first = t;
      lastCrossing = t;
      ++crossings;
    }
  }
  if (crossings < 100 || counted == 0) return f;
  f.hertz = (crossings - 1) / ((lastCrossing - first) / 48000.0);
  f.rmsDb = 20 * std::log10(std::sqrt(sum / counted));
  f.ok = true;
  return f;
}

int measure() {
  std::vector<std::string> modules;
  modules.push_back(pactl(
      "load-module module-null-sink sink_name=tw_measure rate=48000 channels=1 format=float32le "
      "channel_map=mono"));
  std::vector<stream> streams(std::size(rates));
  for (std::size_t i = 0; i < streams.size(); ++i) {
    streams[i].rate = rates[i];
    streams[i].source = "tw_measure_" + std::to_string(rates[i]);
    modules.push_back(pactl("load-module module-remap-source source_name=" + streams[i].source +
                            " master=tw_measure.monitor rate=" + std::to_string(rates[i]) +
                            " channels=1 channel_map=mono"));
  }
  for (const std::string& m : modules) std::printf("module %s\n", m.c_str());

  // A silent low-latency stream keeps the sink rendering in small blocks, so that
  // the recording streams get data at once, as the test servers' keepers do (a
  // libpulse-simple stream cannot ask for a low latency); it ends with its sink.
  const std::string keeper = firstLine(
      "sh -c 'pacat --playback --latency-msec=20 --raw --format=float32le --rate=48000 "
      "--channels=1 --device=tw_measure /dev/zero </dev/null >/dev/null 2>&1 & echo $!'");
  // Each source delivers before the runs start (as pulse-devices.sh waits for its own).
  for (const stream& st : streams)
    firstLine(
        "timeout 5 parec --latency-msec=10 --raw --format=float32le --rate=48000 "
        "--channels=1 --device=" +
        st.source + " </dev/null 2>/dev/null | head -c 1920 >/dev/null; echo");
  // The tone's stream: silence, then 3 s of the tone once toneOn is set.
  const pa_sample_spec format{PA_SAMPLE_FLOAT32LE, 48000, 1};
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.tlength = 960 * sizeof(float);
  attr.prebuf = static_cast<std::uint32_t>(-1);
  attr.minreq = static_cast<std::uint32_t>(-1);
  attr.fragsize = static_cast<std::uint32_t>(-1);
  int error = 0;
  pa_simple* out = pa_simple_new(nullptr, "Tonewick measurement", PA_STREAM_PLAYBACK, "tw_measure",
                                 "tone", &format, nullptr, &attr, &error);
  if (out == nullptr) {
    std::printf("no playback stream: %s\n", pa_strerror(error));
    for (auto m = modules.rbegin(); m != modules.rend(); ++m) pactl("unload-module " + *m);
    return 1;
  }
  std::atomic<bool> playing{true}, toneOn{false};
  std::thread player([&] {
    std::vector<float> chunk(480);
    std::size_t n = 0, toneFrames = 0;
    while (playing.load()) {
      for (float& v : chunk) {
        const bool on = toneOn.load(std::memory_order_relaxed) && toneFrames < 48000 * 3;
        v = on ? static_cast<float>(amplitude *
                                    std::sin(2 * M_PI * toneHertz * toneFrames / 48000.0))
               : 0.0f;
        if (on) ++toneFrames;
        ++n;
      }
      int e = 0;
      if (pa_simple_write(out, chunk.data(), chunk.size() * sizeof(float), &e) < 0) break;
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  const char* const stack = std::getenv("TONEWICK_AUDIO");
  const bool native = stack != nullptr && std::string(stack) == "pipewire";
  std::printf("capture run: %s\n", native ? "native PipeWire" : "libpulse");
  for (stream& st : streams) {
    message m{op::open, std::string(32, 'a'), "en", 1, st.source};
    st.s = std::make_unique<session>(m, waker{});
    st.s->arm.set();
    session* s = st.s.get();
    const steady::time_point t0 = steady::now();
    st.run = std::thread([s, t0, native] {
      const std::optional<word> w = native ? capturePipewire(*s, 0) : capturePulse(*s, 0);
      if (w)
        std::printf(
            "capture ended: %s after %lld ms\n", std::string(text(*w)).c_str(),
            static_cast<long long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - t0).count()));
    });
  }
  std::atomic<bool> reading{true};
  std::thread reader([&] {
    while (reading.load()) {
      for (stream& st : streams) take(st);
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });

  // Streams settle, then the tone.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  toneOn = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  for (stream& st : streams) st.s->done.set();
  for (stream& st : streams) st.run.join();
  reading = false;
  reader.join();
  for (stream& st : streams) take(st);
  playing = false;
  player.join();
  pa_simple_free(out);
  if (!keeper.empty()) std::system(("kill " + keeper + " 2>/dev/null").c_str());
  for (auto m = modules.rbegin(); m != modules.rend(); ++m) pactl("unload-module " + *m);

  const double idealDb = 20 * std::log10(amplitude / std::sqrt(2.0));
  std::vector<figures> got;
  for (const stream& st : streams) got.push_back(analyse(st));
  int status = 0;
  std::printf("tone %.0f Hz, amplitude %.2f (%.2f dBFS RMS), played at 48 kHz into every source\n",
              toneHertz, amplitude, idealDb);
  for (std::size_t i = 0; i < streams.size(); ++i) {
    const stream& st = streams[i];
    const figures& f = got[i];
    if (!f.ok) {
      std::printf("source at %d Hz: no tone measured (%ld packets, %ld gaps)\n", st.rate,
                  st.packets, st.gaps);
      status = 1;
      continue;
    }
    const double latency =
        got[0].ok ? std::chrono::duration<double, std::milli>(f.onsetAt - got[0].onsetAt).count()
                  : 0;
    std::printf(
        "source at %5d Hz: %9.3f Hz (%+.4f %%), level %6.2f dBFS (%+.3f dB), latency %+6.2f ms "
        "against 48 kHz; %ld packets, %ld gaps\n",
        st.rate, f.hertz, (f.hertz / toneHertz - 1) * 100, f.rmsDb, f.rmsDb - idealDb, latency,
        st.packets, st.gaps);
  }
  return status;
}

}  // namespace
}  // namespace tonewick

int main() {
  return tonewick::measure();
}
