// The Core Audio binding of the capture run under Wine, on a private PulseAudio
// server whose default source is a known tone (the ctest fixtures "pulse" and
// "pulse44"). The test plays the UI thread: it arms the session and drains the
// data queue whenever the capture thread wakes it, as the pump does.
//
// Wine delivers in bursts (often two 480-frame buffers at once, 7.5 packets, more
// than the six-slot queue holds), so the numbering has gaps where the queue was
// full; and it reads fewer than 48000 frames a second from PulseAudio, dropping
// the excess unflagged. So the tone is judged within unbroken runs, by the median
// period between zero crossings, and timing against a fitted line.
#include <windows.h>
// After windows.h.
#include <objbase.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "coreaudio.h"
#include "endpoint_watch.h"
#include "packet_bytes.h"
#include "realtime_windows.h"
#include "session.h"

namespace tonewick {
namespace {

// --- The pump's side ---

// Set by the capture thread's wake-ups (msgDrain in the program); read by the test.
HANDLE wakeEvent = nullptr;
std::atomic<long> wakes{0};
void wakeUp(void*) noexcept {
  wakes.fetch_add(1);
  SetEvent(wakeEvent);
}

struct wakeEventOwner {
  wakeEventOwner() {
    wakeEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    wakes = 0;
  }
  ~wakeEventOwner() {
    CloseHandle(wakeEvent);
    wakeEvent = nullptr;
  }
};

message openMessage() {
  return {op::open, "0123456789abcdef0123456789abcdef", "en", 1, ""};
}

using test::sampleOf;
using test::sequenceOf;

double seconds(LARGE_INTEGER from, LARGE_INTEGER to) {
  LARGE_INTEGER f;
  QueryPerformanceFrequency(&f);
  return static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(f.QuadPart);
}

LARGE_INTEGER now() {
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return t;
}

// Kernel plus user time of the calling thread, in seconds.
double threadCpu() {
  FILETIME created, exited, kernel, user;
  if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return -1;
  auto sec = [](FILETIME t) {
    return static_cast<double>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) |
                               t.dwLowDateTime) /
           1e7;
  };
  return sec(kernel) + sec(user);
}

// --- The device, watched ---

// Capture thread only (read by the test after the run): the Core Audio device,
// each call forwarded; opening and closing calls noted by name, streaming calls
// only counted, so watching adds nothing to the hot path but a few increments.
class watched final : public device {
 public:
  explicit watched(session& s) : s_(s) { log.reserve(64); }

  std::vector<std::string_view> log;
  // The mix format as the device gave it.
  std::uint16_t tag = 0, channels = 0, cbSize = 0;
  std::uint32_t rate = 0;
  bool lowLatencyGiven = false;
  bool armedAtStart = false;
  // Streaming.
  long signalled = 0, timeouts = 0, buffers = 0, discontinuities = 0, silent = 0;
  std::uint64_t frames = 0;
  std::uint32_t largestBuffer = 0;
  std::uint64_t stopAfterFrames = 0;  // ends the session once this many frames came
  double cpuAtStart = 0, cpuAtStop = 0;
  LARGE_INTEGER startedAt{}, stoppedAt{};

  bool joinApartment() override { return note("CoInitializeEx", d_->joinApartment()); }
  void leaveApartment() override {
    note("CoUninitialize");
    d_->leaveApartment();
  }
  bool createEnumerator() override { return note("CoCreateInstance", d_->createEnumerator()); }
  void releaseEnumerator() override {
    note("Release IMMDeviceEnumerator");
    d_->releaseEnumerator();
  }
  bool defaultEndpoint() override { return note("GetDefaultAudioEndpoint", d_->defaultEndpoint()); }
  bool endpointById(std::string_view id) override {
    return note("GetDevice", d_->endpointById(id));
  }
  void releaseEndpoint() override {
    note("Release IMMDevice");
    d_->releaseEndpoint();
  }
  std::string endpointId() override { return d_->endpointId(); }
  bool endpointActive() override { return d_->endpointActive(); }
  bool invalidated() const noexcept override { return d_->invalidated(); }
  bool activateClient() override { return note("Activate", d_->activateClient()); }
  void releaseClient() override {
    note("Release IAudioClient");
    d_->releaseClient();
  }
  std::span<const std::uint8_t> mixFormat() override {
    note("GetMixFormat");
    const std::span<const std::uint8_t> block = d_->mixFormat();
    if (block.size() >= 18) {
      tag = static_cast<std::uint16_t>(block[0] | block[1] << 8);
      channels = static_cast<std::uint16_t>(block[2] | block[3] << 8);
      rate = static_cast<std::uint32_t>(block[4] | block[5] << 8 | block[6] << 16 |
                                        static_cast<std::uint32_t>(block[7]) << 24);
      cbSize = static_cast<std::uint16_t>(block[16] | block[17] << 8);
    }
    return block;
  }
  void freeMixFormat() override {
    note("CoTaskMemFree");
    d_->freeMixFormat();
  }
  bool createEvent() override { return note("CreateEventW", d_->createEvent()); }
  void closeEvent() override {
    note("CloseHandle");
    d_->closeEvent();
  }
  bool queryLowLatencyClient() override {
    lowLatencyGiven = d_->queryLowLatencyClient();
    return note("QueryInterface", lowLatencyGiven);
  }
  void releaseLowLatencyClient() override {
    note("Release IAudioClient3");
    d_->releaseLowLatencyClient();
  }
  std::optional<std::uint32_t> minimumPeriod() override {
    note("GetSharedModeEnginePeriod");
    return d_->minimumPeriod();
  }
  bool initializeSharedStream(std::uint32_t periodFrames) override {
    return note("InitializeSharedAudioStream", d_->initializeSharedStream(periodFrames));
  }
  bool initialize() override { return note("Initialize", d_->initialize()); }
  bool initializeConverted(std::uint32_t n) override {
    return note("Initialize converted", d_->initializeConverted(n));
  }
  bool accessDenied() const noexcept override { return d_->accessDenied(); }
  bool setEventHandle() override { return note("SetEventHandle", d_->setEventHandle()); }
  bool captureService() override { return note("GetService", d_->captureService()); }
  void releaseCaptureService() override {
    note("Release IAudioCaptureClient");
    d_->releaseCaptureService();
  }
  bool start() override {
    armedAtStart = s_.arm.isSet();
    cpuAtStart = threadCpu();
    startedAt = now();
    return note("Start", d_->start());
  }
  void stop() override {
    cpuAtStop = threadCpu();
    stoppedAt = now();
    note("Stop");
    d_->stop();
  }
  waitResult wait(std::uint32_t milliseconds) override {
    const waitResult r = d_->wait(milliseconds);
    if (r == waitResult::signalled) ++signalled;
    if (r == waitResult::timeout) ++timeouts;
    return r;
  }
  std::optional<std::uint32_t> nextPacketSize() override { return d_->nextPacketSize(); }
  std::optional<deviceBuffer> getBuffer() override {
    const std::optional<deviceBuffer> b = d_->getBuffer();
    if (b && b->frames != 0) {
      ++buffers;
      frames += b->frames;
      if (stopAfterFrames != 0 && frames >= stopAfterFrames) s_.done.set();
      largestBuffer = std::max(largestBuffer, b->frames);
      if (b->flags & bufferDiscontinuity) ++discontinuities;
      if (b->flags & bufferSilent) ++silent;
    }
    return b;
  }
  bool releaseBuffer(std::uint32_t n) override { return d_->releaseBuffer(n); }

 private:
  bool note(std::string_view name, bool result = true) {
    log.push_back(name);
    return result;
  }

  session& s_;
  std::unique_ptr<device> d_ = coreAudioDevice();
};

// --- The PulseAudio server's view ---

std::string environment(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

// What a shell command printed, or nothing when no answer came. The command is
// a Unix one (pactl), which Wine starts directly but whose exit it does not
// report: the answer comes back through a file in the scratch folder, renamed
// into place when complete. The command holds no double quote.
std::optional<std::string> shell(const std::string& name, const std::string& script) {
  const std::string dir = environment("TONEWICK_SCRATCH");  // a Unix path
  if (dir.empty()) return std::nullopt;
  const std::string file = dir + "/" + name;
  std::string windowsFile = "Z:" + file;
  std::replace(windowsFile.begin(), windowsFile.end(), '/', '\\');
  DeleteFileA(windowsFile.c_str());
  std::string command = "/bin/sh -c \"{ " + script + "; } > '" + file + ".tmp' && mv '" + file +
                        ".tmp' '" + file + "'\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA("Z:\\bin\\sh", command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return std::nullopt;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  for (int i = 0; i < 500; ++i) {
    if (GetFileAttributesA(windowsFile.c_str()) != INVALID_FILE_ATTRIBUTES) {
      std::ifstream in(windowsFile);
      return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    Sleep(20);
  }
  return std::nullopt;
}

// How many recording streams the fixture's server lists (pactl list short
// source-outputs), or -1 when no answer came.
int sourceOutputs(const std::string& name) {
  const std::optional<std::string> out = shell(name, "pactl list short source-outputs | wc -l");
  if (!out || out->empty() || out->front() < '0' || out->front() > '9') return -1;
  return std::atoi(out->c_str());
}

// --- The signal ---

struct received {
  std::uint32_t seq;
  long epoch;  // how many times the queue had been found empty before this take
  LARGE_INTEGER at;
};

// The queue can have been full when the numbering jumped after packet i only if
// the six packets up to i were all in it at once: then the pump took all six
// without finding it empty in between.
bool queueWasFull(const std::vector<received>& got, std::size_t i) {
  return i >= packetRing::capacity - 1 && got[i - (packetRing::capacity - 1)].epoch == got[i].epoch;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct tone {
  double frequency = 0;       // from the median period between rising zero crossings
  double countFrequency = 0;  // from the count of crossings over the runs' length
  double amplitude = 0;       // the median over the runs of each run's largest magnitude
  std::size_t runs = 0;
};

// Judges samples only within unbroken runs of at least minRun packets.
tone measure(const std::vector<received>& got, const std::vector<std::int16_t>& samples,
             std::size_t minRun) {
  tone t;
  std::vector<double> periods, peaks;
  double cycles = 0, spanned = 0;
  std::size_t begin = 0;
  for (std::size_t i = 1; i <= got.size(); ++i) {
    if (i < got.size() && got[i].seq == got[i - 1].seq + 1) continue;
    if (i - begin >= minRun) {
      ++t.runs;
      const std::int16_t* x = samples.data() + begin * 128;
      const std::size_t n = (i - begin) * 128;
      double first = -1, last = -1;
      int peak = 0, rising = 0;
      for (std::size_t k = 0; k + 1 < n; ++k) {
        peak = std::max(peak, std::abs(static_cast<int>(x[k])));
        if (x[k] < 0 && x[k + 1] >= 0) {
          const double at = static_cast<double>(k) + x[k] / static_cast<double>(x[k] - x[k + 1]);
          if (last >= 0) periods.push_back(at - last);
          if (first < 0) first = at;
          last = at;
          ++rising;
        }
      }
      if (rising > 1) {
        cycles += rising - 1;
        spanned += last - first;
      }
      peaks.push_back(peak);
    }
    begin = i;
  }
  const double period = median(periods);
  if (period > 0) t.frequency = 48000 / period;
  if (spanned > 0) t.countFrequency = cycles * 48000 / spanned;
  t.amplitude = median(peaks);
  return t;
}

// Arrival time fitted over the sequence number: frames per second of the stream.
double fittedFramesPerSecond(const std::vector<received>& got) {
  if (got.size() < 2) return 0;
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  const double n = static_cast<double>(got.size());
  for (const received& r : got) {
    const double x = r.seq;
    const double y = seconds(got.front().at, r.at);
    sx += x, sy += y, sxx += x * x, sxy += x * y;
  }
  const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);  // seconds per packet
  return slope > 0 ? 128 / slope : 0;
}

// Seconds of streaming judged, and the longest the whole stream may take.
constexpr double streamSeconds = 2.5;
constexpr double longestWait = 8;
constexpr int tone48 = 440;
constexpr double expectedAmplitude = 16384;  // 0.5 x 32767, ties to even

// A run's reason word as text, "" when the session ended.
std::string said(const std::optional<word>& reason) {
  return reason ? std::string(text(*reason)) : std::string();
}

// The first state word the run queues; nothing when none came within 10 s.
std::optional<std::string> firstWord(session& s) {
  std::optional<std::string> word;
  for (int i = 0; i < 200 && !word; ++i) {
    WaitForSingleObject(wakeEvent, 50);
    if (const std::optional<tonewick::word> w = s.state.take()) word = std::string(text(*w));
  }
  return word;
}

// The test's pump (UI thread): takes every packet queued whenever the capture
// thread wakes it, noting each time it found the queue empty.
struct pump {
  std::vector<received> got;
  std::vector<std::int16_t> samples;
  long epoch = 0;

  pump() {
    got.reserve(4000);
    samples.reserve(4000 * 128);
  }

  void takeAll(session& s) {
    packet p;
    // As the controller's drain does: from here the next packet offered wakes again.
    s.woken();
    while (s.data.take(p)) {
      got.push_back({sequenceOf(p), epoch, now()});
      for (int k = 0; k < 128; ++k) samples.push_back(sampleOf(p, k));
    }
    ++epoch;
  }

  // Takes packets until length seconds have passed since the first one, or longestWait
  // since the call; halfway runs once, midway through.
  template <class F>
  void stream(session& s, double length, F halfway) {
    const LARGE_INTEGER from = now();
    bool half = false;
    for (;;) {
      WaitForSingleObject(wakeEvent, 100);
      takeAll(s);
      // Counted from the first packet: a recording stream's first data may take a
      // moment.
      const double flowing = got.empty() ? 0 : seconds(got.front().at, now());
      if (flowing >= length || seconds(from, now()) >= longestWait) return;
      if (!half && flowing > length / 2) {
        half = true;
        halfway();
      }
    }
  }
};

// --- The tests ---

// Source at 48000 Hz (fixture "pulse"): ready, arming, the numbered tone, the end.
TEST(CaptureWine, StreamsTheKnownToneAndReleasesTheDevice) {
  wakeEventOwner owner;
  session s(openMessage(), waker{wakeUp, nullptr});
  watched dev(s);
  std::string result = "not returned";
  std::thread capturing([&] { result = said(captureOn(s, 0, dev)); });

  // "ready", and nothing streams before arming.
  ASSERT_EQ(firstWord(s), "ready") << "the mix format was not taken or the device did not open";
  EXPECT_EQ(wakes.load(), 1);
  Sleep(100);
  packet early;
  EXPECT_FALSE(s.data.take(early)) << "packets before arming";

  pump pumped;
  s.arm.set();
  const LARGE_INTEGER armedAt = now();
  int during = -2;
  std::thread asking;
  pumped.stream(s, streamSeconds, [&] {
    asking = std::thread([&] { during = sourceOutputs("outputs-streaming"); });
  });
  if (asking.joinable()) asking.join();
  s.done.set();
  const LARGE_INTEGER endedAt = now();
  capturing.join();
  pumped.takeAll(s);  // whatever was queued before the end
  const std::vector<received>& got = pumped.got;

  EXPECT_EQ(result, "");
  EXPECT_EQ(during, 1) << "the recording stream while capturing";
  EXPECT_EQ(sourceOutputs("outputs-ended"), 0) << "the recording stream after the end";

  // The calls: the format, the fall-back to Initialize, Start only once armed, and
  // on the way out Stop first, then every release in reverse order.
  EXPECT_EQ(dev.tag, waveFormatExtensible);
  EXPECT_EQ(dev.cbSize, 22);
  EXPECT_EQ(dev.channels, 2);
  EXPECT_EQ(dev.rate, 48000u);
  EXPECT_TRUE(dev.armedAtStart);
  std::vector<std::string_view> expected = {
      "CoInitializeEx", "CoCreateInstance", "GetDefaultAudioEndpoint", "Activate",
      "GetMixFormat",   "CreateEventW",     "QueryInterface"};
  if (dev.lowLatencyGiven) expected.push_back("GetSharedModeEnginePeriod");
  expected.insert(expected.end(), {"Initialize", "SetEventHandle", "GetService", "Start", "Stop",
                                   "Release IAudioCaptureClient"});
  if (dev.lowLatencyGiven) expected.push_back("Release IAudioClient3");
  expected.insert(expected.end(),
                  {"CloseHandle", "CoTaskMemFree", "Release IAudioClient", "Release IMMDevice",
                   "Release IMMDeviceEnumerator", "CoUninitialize"});
  EXPECT_EQ(dev.log, expected);

  // Every packet queued reached the pump ("ready" was the first wake-up), the
  // packets offered between two takes with one wake-up between them.
  EXPECT_GT(wakes.load(), 1);
  EXPECT_LE(wakes.load(), 1 + static_cast<long>(got.size()));

  // Numbers from 0, always rising, gaps only where the queue was full (or Wine
  // flagged lost audio, which skips one number each).
  ASSERT_GE(got.size(), 300u) << "less than a second of audio in " << longestWait << " s";
  // 0, unless the device flagged lost audio before the first block was full (Wine
  // does on a busy machine), which skips one number each time.
  EXPECT_LE(got.front().seq, static_cast<std::uint64_t>(dev.discontinuities))
      << "the first number, with " << dev.discontinuities << " lost-audio flags";
  long gaps = 0, unexplained = 0;
  std::uint64_t missing = 0;
  for (std::size_t i = 0; i + 1 < got.size(); ++i) {
    ASSERT_GT(got[i + 1].seq, got[i].seq) << "at " << i;
    if (got[i + 1].seq == got[i].seq + 1) continue;
    ++gaps;
    missing += got[i + 1].seq - got[i].seq - 1;
    if (!queueWasFull(got, i)) {
      ++unexplained;
      EXPECT_EQ(got[i + 1].seq - got[i].seq, 2u) << "a lost-audio flag skips one number, at " << i;
    }
  }
  EXPECT_LE(unexplained, dev.discontinuities)
      << "numbers missing where the queue was not full and no audio was lost";
  const std::uint64_t numbered = got.back().seq + 1ull;

  // The tone within unbroken runs of at least 8 packets (about 9 periods).
  const tone t = measure(got, pumped.samples, 8);
  ASSERT_GE(t.runs, 1u);
  EXPECT_NEAR(t.frequency, tone48, tone48 * 0.03);
  EXPECT_NEAR(t.amplitude, expectedAmplitude, expectedAmplitude * 0.03);

  const double streamed = seconds(dev.startedAt, dev.stoppedAt);
  const double audio = static_cast<double>(dev.frames) / 48000;
  const double cpu = dev.cpuAtStop - dev.cpuAtStart;
  std::printf(
      "[ figures  ] buffers %ld (largest %u frames, %ld discontinuities, %ld silent), "
      "%.0f frames/s read, %.0f frames/s fitted over the numbering\n"
      "[ figures  ] packets numbered %llu, received %zu, gaps %ld, missing %llu (%.2f %%), "
      "unexplained gaps %ld\n"
      "[ figures  ] tone %.1f Hz by median period (%.1f Hz by crossing count), amplitude %.0f, "
      "over %zu unbroken runs\n"
      "[ figures  ] capture thread CPU %.0f ms (GetThreadTimes, 10 ms steps here) over %.2f s of "
      "audio (%.2f s streaming): %.1f ms per s of audio\n"
      "[ figures  ] arming to first packet %.0f ms, session end to Stop %.1f ms; wait time-outs "
      "%ld, events %ld\n",
      dev.buffers, dev.largestBuffer, dev.discontinuities, dev.silent, audio / streamed * 48000,
      fittedFramesPerSecond(got), static_cast<unsigned long long>(numbered), got.size(), gaps,
      static_cast<unsigned long long>(missing), 100.0 * static_cast<double>(missing) / numbered,
      unexplained, t.frequency, t.countFrequency, t.amplitude, t.runs, cpu * 1000, audio, streamed,
      audio > 0 ? cpu * 1000 / audio : 0, seconds(armedAt, got.front().at) * 1000,
      seconds(endedAt, dev.stoppedAt) * 1000, dev.timeouts, dev.signalled);
  EXPECT_GE(cpu, 0) << "GetThreadTimes failed";
}

// A stereo source has no channel index 2 (the page's channel 3): refused before
// "ready", with the device released. Through the program's own entry.
TEST(CaptureWine, ChannelBeyondTheSourceIsRefused) {
  wakeEventOwner owner;
  session s(openMessage(), waker{wakeUp, nullptr});
  s.arm.set();
  EXPECT_EQ(said(captureDefault(s, 2)), "channel");
  EXPECT_FALSE(s.state.take().has_value());
  EXPECT_EQ(wakes.load(), 0);
}

// The capture thread joins the multimedia class scheduler's task through avrt.dll
// (Wine has one) and leaves it once, at the end.
TEST(CaptureWine, ProAudioTaskIsJoinedAndLeft) {
  bool joined = false, left = false, again = true;
  std::thread t([&] {
    mmcssThread scheduled;
    joined = scheduled.joined();
    left = scheduled.leave();
    again = scheduled.leave();
  });
  t.join();
  EXPECT_TRUE(joined) << "AvSetMmThreadCharacteristicsW refused: " << GetLastError();
  EXPECT_TRUE(left) << "AvRevertMmThreadCharacteristics failed";
  EXPECT_FALSE(again) << "left twice";
}

// The program's own entry, with the scheduler's task held for the run: it still
// streams, and ends cleanly when the session ends.
TEST(CaptureWine, StreamsThroughTheProgramsEntry) {
  wakeEventOwner owner;
  session s(openMessage(), waker{wakeUp, nullptr});
  std::string result = "not returned";
  std::thread capturing([&] { result = said(captureDefault(s, 0)); });
  ASSERT_EQ(firstWord(s), "ready");
  pump pumped;
  s.arm.set();
  pumped.stream(s, 1.0, [] {});
  s.done.set();
  capturing.join();
  EXPECT_EQ(result, "");
  EXPECT_GE(pumped.got.size(), 100u) << "packets in " << longestWait << " s";
}

// Source at 44100 Hz (fixture "pulse44", its own process: Wine reads the mix
// format once per process): the engine's converter gives a 48 kHz float stream,
// and the run streams until the session ends.
TEST(CaptureWine44100, SourceAt44100IsConvertedTo48000) {
  wakeEventOwner owner;
  session s(openMessage(), waker{wakeUp, nullptr});
  s.arm.set();
  watched dev(s);
  dev.stopAfterFrames = 24000;
  // The ring is emptied as the UI thread would, so the run never stalls on it.
  std::atomic<bool> running{true};
  std::atomic<long> packets{0};
  std::thread reader([&] {
    packet p;
    while (running.load()) {
      while (s.data.take(p)) ++packets;
      Sleep(2);
    }
  });
  EXPECT_EQ(said(captureOn(s, 0, dev)), "");
  running = false;
  reader.join();
  EXPECT_EQ(dev.rate, 44100u);
  EXPECT_GE(dev.frames, 24000u);
  EXPECT_GT(packets.load(), 0);
  EXPECT_EQ(std::count(dev.log.begin(), dev.log.end(), "Initialize converted"), 1);
  EXPECT_EQ(std::count(dev.log.begin(), dev.log.end(), "QueryInterface"), 0);
  EXPECT_EQ(dev.log.back(), "CoUninitialize");
  std::printf("44.1 kHz source under Wine: converted stream, %llu frames in %ld buffers\n",
              static_cast<unsigned long long>(dev.frames), dev.buffers);
}

// The source with a different tone on each channel (fixture "pulse_split": 330 Hz
// on channel 1 only, 880 Hz on channel 2 only), through the program's own entry:
// each run takes its channel and nothing of the other.
TEST(CaptureWineSplit, TakesTheAskedChannelOnly) {
  const int tones[] = {330, 880};
  for (int channel = 0; channel < 2; ++channel) {
    SCOPED_TRACE(channel);
    wakeEventOwner owner;
    session s(openMessage(), waker{wakeUp, nullptr});
    std::string result = "not returned";
    std::thread capturing([&] { result = said(captureDefault(s, channel)); });
    EXPECT_EQ(firstWord(s), "ready");
    s.arm.set();
    pump pumped;
    pumped.stream(s, 1.0, [] {});
    s.done.set();
    capturing.join();
    pumped.takeAll(s);
    EXPECT_EQ(result, "");
    ASSERT_FALSE(pumped.got.empty());
    // 0, or 1 when Wine flags the first buffer as lost audio (it does on a busy
    // machine): the flag skips one number.
    EXPECT_LE(pumped.got.front().seq, 1u);
    const tone t = measure(pumped.got, pumped.samples, 8);
    ASSERT_GE(t.runs, 1u);
    EXPECT_NEAR(t.frequency, tones[channel], tones[channel] * 0.03);
    EXPECT_NEAR(t.amplitude, expectedAmplitude, expectedAmplitude * 0.03);
    std::printf("[ figures  ] channel %d: %.1f Hz, amplitude %.0f, %zu packets\n", channel,
                t.frequency, t.amplitude, pumped.got.size());
  }
}

// Three PulseAudio sources behind winepulse (fixture "pulse_devices": Studio-A at
// 330 Hz, the default; Studio-B at 550 Hz; Interface-44k1 at 1 kHz, two channels
// at 44.1 kHz): the list, and a run on the one chosen by its id.
const deviceInfo* named(const std::vector<deviceInfo>& list, std::string_view name) {
  for (const deviceInfo& d : list)
    if (d.name == name) return &d;
  return nullptr;
}

TEST(CaptureWineDevices, ListsTheSourcesWithTheirChannels) {
  const std::vector<deviceInfo> list = listCaptureDevices();
  for (const deviceInfo& d : list)
    std::printf("endpoint %s \"%s\" %lld channels%s\n", d.id.c_str(), d.name.c_str(),
                static_cast<long long>(d.channels), d.isDefault ? " (default)" : "");
  const deviceInfo* a = named(list, "Studio-A");
  const deviceInfo* b = named(list, "Studio-B");
  const deviceInfo* c = named(list, "Interface-44k1");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(a->channels, 1);
  EXPECT_EQ(b->channels, 1);
  EXPECT_EQ(c->channels, 2);
  EXPECT_NE(a->id, b->id);
  EXPECT_FALSE(b->isDefault);
  EXPECT_EQ(
      std::count_if(list.begin(), list.end(), [](const deviceInfo& d) { return d.isDefault; }), 1);
}

TEST(CaptureWineDevices, RecordsTheDeviceChosenByItsId) {
  const std::vector<deviceInfo> list = listCaptureDevices();
  for (const auto& [name, hertz] :
       {std::pair{"Studio-B", 550.0}, std::pair{"Interface-44k1", 1000.0}}) {
    SCOPED_TRACE(name);
    const deviceInfo* d = named(list, name);
    ASSERT_NE(d, nullptr);
    wakeEventOwner owner;
    message m = openMessage();
    m.Device = d->id;
    session s(m, waker{wakeUp, nullptr});
    s.arm.set();
    watched dev(s);
    dev.stopAfterFrames = 48000;
    std::atomic<bool> running{true};
    long crossings = 0, samples = 0;
    std::int16_t previous = 0;
    std::thread reader([&] {
      packet p;
      while (running.load()) {
        while (s.data.take(p)) {
          for (int k = 0; k < 128; ++k) {
            const std::int16_t v = test::sampleOf(p, k);
            if ((previous < 0) != (v < 0)) ++crossings;
            previous = v;
            ++samples;
          }
        }
        Sleep(1);
      }
    });
    EXPECT_EQ(said(captureOn(s, 0, dev)), "");
    running = false;
    reader.join();
    EXPECT_EQ(std::count(dev.log.begin(), dev.log.end(), "GetDevice"), 1);
    EXPECT_EQ(std::count(dev.log.begin(), dev.log.end(), "GetDefaultAudioEndpoint"), 0);
    ASSERT_GT(samples, 4800);
    const double measured = crossings / 2.0 / (samples / 48000.0);
    std::printf("%s: %.1f Hz over %ld samples\n", name, measured, samples);
    EXPECT_NEAR(measured, hertz, hertz * 0.05);
  }
  // An id of no endpoint: device, nothing left open.
  wakeEventOwner owner;
  message m = openMessage();
  m.Device = "{0.0.1.00000000}.{00000000-0000-0000-0000-000000000000}";
  session s(m, waker{wakeUp, nullptr});
  s.arm.set();
  watched dev(s);
  EXPECT_EQ(said(captureOn(s, 0, dev)), "device");
  EXPECT_EQ(dev.log.back(), "CoUninitialize");
}

// The watch registers with Core Audio and unregisters again, any number of times,
// from a thread in the multithreaded apartment.
// Wine 8 tells nothing of PulseAudio sources that come and go (no call in 8 s
// after a pactl load-module or unload-module), and winepulse reads a process's
// sources once, so a fresh list on a change is shown on Linux only.
void countChange(void*) noexcept {}

TEST(CaptureWineDevices, TheEndpointWatchRegistersAndUnregisters) {
  ASSERT_FALSE(FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  {
    endpointWatch watch(countChange, nullptr);
    EXPECT_FALSE(watch.running());
    ASSERT_TRUE(watch.start());
    EXPECT_TRUE(watch.running());
    EXPECT_TRUE(watch.start());  // again: still the one registration
    watch.stop();
    EXPECT_FALSE(watch.running());
    ASSERT_TRUE(watch.start());
  }  // the destructor stops it
  CoUninitialize();
}

// --- A device unplugged ---

// The first line a shell command printed, when it is a number.
std::optional<std::string> number(const std::optional<std::string>& out) {
  if (!out) return std::nullopt;
  const std::string line = out->substr(0, out->find('\n'));
  if (line.empty() || line.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return line;
}

// Whether the server lists a recording stream of that index; nothing when no
// answer came.
std::optional<bool> streamListed(const std::string& index) {
  const std::optional<std::string> out =
      shell("unplug-listed",
            "pactl list short source-outputs | awk -v i=" + index + " '$1 == i' | wc -l");
  if (!number(out)) return std::nullopt;
  return std::atoi(out->c_str()) != 0;
}

// Polls every 50 ms until done gives true or limit seconds have passed.
template <class F>
bool within(double limit, F done) {
  const LARGE_INTEGER from = now();
  for (;;) {
    if (done()) return true;
    if (seconds(from, now()) >= limit) return false;
    Sleep(50);
  }
}

// The run's clock, which the test can move on at once by a stretch of time: the
// wait for a device that never comes back is shown without waiting it out.
class hurriedClock final : public captureClock {
 public:
  steadyTime now() noexcept override {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(ahead_.load());
  }
  void skip(std::chrono::milliseconds d) { ahead_ += d.count(); }

 private:
  std::atomic<long long> ahead_{0};
};

// A source the test plugs in itself (a remap of Studio-B's tone, so the
// fixture's three stay as they are for the tests beside it on the server),
// chosen by its id and streaming; then its module is unloaded, as a device
// pulled out. The run tells "gone", releases the stream (it leaves the server)
// and waits; the source loaded again under the same name is the same endpoint
// to Wine, and the run streams on from it with one number skipped and tells
// "back". Unplugged once more and never back (the run's clock moved past the
// wait): device, everything released once per opening. Its own process (ctest
// capture_wine_test.unplug): winepulse reads the server's sources once, when the
// process first asks, so the source is plugged in before anything in the
// process asks.
TEST(CaptureWineUnplug, AnUnpluggedSourceIsWaitedForAndReopened) {
  const std::string load =
      "pactl load-module module-remap-source source_name=tw_unplug_wine "
      "master=tw_b_sink.monitor source_properties=device.description=Unplug-Me";
  std::optional<std::string> module = number(shell("unplug-load", load));
  ASSERT_TRUE(module) << "pactl load-module gave no module";
  // Unloaded at the end whatever happens, unless the test unloaded it.
  struct unloader {
    std::optional<std::string>& module;
    ~unloader() {
      if (module) shell("unplug-cleanup", "pactl unload-module " + *module);
    }
  } plugged{module};
  const auto unplug = [&] {
    const std::optional<std::string> out =
        shell("unplug-unload", "pactl unload-module " + *module + " && echo unloaded");
    if (out && out->starts_with("unloaded")) module.reset();
    return !module;
  };
  const auto sourceIndex = [] {
    return number(shell("unplug-index",
                        "pactl list short sources | awk -v n=tw_unplug_wine '$2 == n {print $1}'"));
  };
  ASSERT_TRUE(sourceIndex()) << "the new source is not listed";

  const std::vector<deviceInfo> list = listCaptureDevices();
  const deviceInfo* d = named(list, "Unplug-Me");
  ASSERT_NE(d, nullptr) << "winepulse does not show the new source";

  wakeEventOwner owner;
  message m = openMessage();
  m.Device = d->id;
  session s(m, waker{wakeUp, nullptr});
  s.arm.set();
  watched dev(s);
  hurriedClock clock;
  std::atomic<bool> ended{false};
  std::string result = "not returned";
  std::thread capturing([&] {
    result = said(captureOn(s, 0, dev, clock));
    ended = true;
  });
  // The ring and the state queue are emptied as the UI thread would, so the run
  // never waits on them; the numbers' gaps are counted.
  std::atomic<long> packets{0}, gaps{0};
  std::mutex wordsLock;
  std::vector<std::string> words;
  std::thread reader([&] {
    packet p;
    long last = -1;
    while (!ended.load()) {
      while (s.data.take(p)) {
        const long seq = static_cast<long>(test::sequenceOf(p));
        if (last >= 0 && seq != last + 1) ++gaps;
        last = seq;
        ++packets;
      }
      while (const std::optional<word> w = s.state.take()) {
        const std::lock_guard lock(wordsLock);
        words.emplace_back(text(*w));
      }
      Sleep(2);
    }
  });
  const auto heard = [&](std::size_t n) {
    const std::lock_guard lock(wordsLock);
    return words.size() >= n;
  };
  const auto wordsText = [&] {
    const std::lock_guard lock(wordsLock);
    std::string out;
    for (const std::string& w : words) out += w + " ";
    return out;
  };
  // Ends the session (when the run did not end by itself) and joins both threads.
  const auto finish = [&] {
    s.done.set();
    capturing.join();
    reader.join();
  };
#define UNPLUG_REQUIRE(condition, what) \
  if (!(condition)) {                   \
    finish();                           \
    FAIL() << what;                     \
  }

  UNPLUG_REQUIRE(within(20, [&] { return packets.load() >= 75 || ended.load(); }),
                 "no stream from the new source in 20 s: " << packets.load() << " packets");
  UNPLUG_REQUIRE(!ended.load(), "the run ended before the unplug with \"" << result << "\"");
  const long before = packets.load();
  const std::optional<std::string> source = sourceIndex();
  const std::optional<std::string> stream =
      source
          ? number(shell("unplug-stream", "pactl list short source-outputs | awk -v s=" + *source +
                                              " '$2 == s {print $1}'"))
          : std::nullopt;
  UNPLUG_REQUIRE(stream, "the server lists no recording stream on the new source");

  // Pulled out: "gone" (after "ready"), the run still on, its stream off the server.
  UNPLUG_REQUIRE(unplug(), "pactl unload-module failed");
  const LARGE_INTEGER unpluggedAt = now();
  UNPLUG_REQUIRE(within(30, [&] { return heard(2) || ended.load(); }),
                 "no word of the unplug in 30 s: " << wordsText());
  const double toGone = seconds(unpluggedAt, now());
  UNPLUG_REQUIRE(!ended.load(), "the run ended at the unplug with \"" << result << "\"");
  EXPECT_EQ(wordsText(), "ready gone ");
  // The recording stream is gone from the server: not ended, nor moved to another source.
  std::optional<bool> listed;
  EXPECT_TRUE(within(20,
                     [&] {
                       listed = streamListed(*stream);
                       return listed == false;
                     }))
      << "recording stream " << *stream << " still listed after 20 s"
      << (listed ? "" : " (no answer from pactl)");
  // Longer than either stall limit: no limit applies while it waits.
  Sleep(2000);
  EXPECT_FALSE(ended.load()) << "the wait ended with \"" << result << "\"";

  // Plugged back in under the same name.
  module = number(shell("unplug-load", load));
  UNPLUG_REQUIRE(module, "pactl load-module gave no module the second time");
  const LARGE_INTEGER pluggedAt = now();
  const long atReturn = packets.load();
  UNPLUG_REQUIRE(within(30, [&] { return heard(3) || ended.load(); }),
                 "the source came back but the run did not in 30 s: " << wordsText());
  const double toBack = seconds(pluggedAt, now());
  UNPLUG_REQUIRE(within(20, [&] { return packets.load() >= atReturn + 75 || ended.load(); }),
                 "no stream after the return: " << packets.load() - atReturn << " packets");
  const double toStream = seconds(pluggedAt, now());
  EXPECT_EQ(wordsText(), "ready gone back ");
  EXPECT_GE(gaps.load(), 1) << "the gap is marked in the numbering";
  EXPECT_EQ(std::count(dev.log.begin(), dev.log.end(), "GetDevice"),
            std::count(dev.log.begin(), dev.log.end(), "CoCreateInstance"))
      << "every opening asked for the endpoint by its id";

  // Pulled out for good: once the wait is over, device.
  UNPLUG_REQUIRE(unplug(), "pactl unload-module failed the second time");
  UNPLUG_REQUIRE(within(30, [&] { return heard(4) || ended.load(); }),
                 "no word of the second unplug: " << wordsText());
  clock.skip(returnLimit);
  const bool endedAlone = within(30, [&] { return ended.load(); });
  finish();
  EXPECT_TRUE(endedAlone) << "the wait went on past its limit";
  EXPECT_EQ(result, "device");
  EXPECT_EQ(wordsText(), "ready gone back gone ");
  // Every opening released what it acquired, the streams stopped before.
  const auto count = [&](std::string_view call) {
    return std::count(dev.log.begin(), dev.log.end(), call);
  };
  EXPECT_EQ(count("Start"), 2);
  EXPECT_EQ(count("Stop"), 2);
  EXPECT_EQ(count("CoInitializeEx"), count("CoUninitialize"));
  EXPECT_EQ(count("Activate"), count("Release IAudioClient"));
  EXPECT_EQ(count("GetDevice"), count("Release IMMDevice"));
  ASSERT_FALSE(dev.log.empty());
  EXPECT_EQ(dev.log.back(), "CoUninitialize");
  std::printf(
      "[ figures  ] unplug to \"gone\" %.0f ms; replug to \"back\" %.0f ms, to 75 packets "
      "%.0f ms; %ld packets before, %ld after; %ld gaps; %ld openings\n",
      toGone * 1000, toBack * 1000, toStream * 1000, before, packets.load() - atReturn, gaps.load(),
      static_cast<long>(count("CoInitializeEx")));
#undef UNPLUG_REQUIRE
}

}  // namespace
}  // namespace tonewick
