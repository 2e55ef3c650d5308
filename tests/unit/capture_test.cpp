// The capture run on the simulated device: every exit's word, what is released
// on each way out and in which order, the low-latency path and its fall-backs,
// the session ending at each stage, and the streaming loop's decisions.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "coreaudio.h"
#include "packet_bytes.h"
#include "sim_device.h"

namespace tonewick {
namespace {

using test::constantBuffer;
using test::simBuffer;
using test::simDevice;
using test::simWait;
using log_t = std::vector<std::string_view>;

// TheSessionsDeviceIsOpenedByItsId sets Device on a copy of this message; the other tests here use
// it as it stands and expect the default endpoint to be opened.
message openMessage() {
  return {op::open, std::string(32, 'a'), "en", 2, ""};
}

// An armed session, so the run streams at once.
struct armedSession {
  session s{openMessage(), waker{}};
  // capture blocks the calling thread, so arm is set before the run begins. Without it the run
  // would stop after "ready" and wait for arm or done.
  armedSession() { s.arm.set(); }
};

// Empties the queue in the order the packets went in, so a second call returns just what was
// queued in between. The queue has six slots: a run that makes more packets than that shows up
// here as six.
std::vector<packet> drained(session& s) {
  std::vector<packet> out;
  packet p;
  while (s.data.take(p)) out.push_back(p);
  return out;
}

using test::sampleOf;
using test::sequenceOf;

// The calls of a successful low-latency opening. Some tests slice this list by position: the first
// six entries end at CreateEventW, and dropping the last one leaves out GetService. A call added
// or moved here shifts those slices too.
const log_t opening = {"CoInitializeEx",
                       "CoCreateInstance",
                       "GetDefaultAudioEndpoint",
                       "Activate",
                       "GetMixFormat",
                       "CreateEventW",
                       "QueryInterface",
                       "GetSharedModeEnginePeriod",
                       "InitializeSharedAudioStream",
                       "SetEventHandle",
                       "GetService"};

// Releases run against the order of acquisition. IAudioClient3 comes from QueryInterface, after
// the event was created, so it goes before CloseHandle, while IAudioClient comes from Activate and
// goes after the format block is freed. CoUninitialize has to be last, since the COM interfaces
// must be gone by then.
const log_t closing = {"Release IAudioCaptureClient",
                       "Release IAudioClient3",
                       "CloseHandle",
                       "CoTaskMemFree",
                       "Release IAudioClient",
                       "Release IMMDevice",
                       "Release IMMDeviceEnumerator",
                       "CoUninitialize"};

// Concatenates the parts in order, so an expected log can be written as opening, the streaming
// calls, then closing.
log_t join(std::initializer_list<log_t> parts) {
  log_t out;
  for (const log_t& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The whole road once: open, ready, armed, one buffer, then the session ends.
TEST(Capture, FullRunLogsEveryCallInOrderAndReleasesInReverse) {
  armedSession a;
  simDevice dev(a.s);
  // 128 frames make exactly one packet. Once the script has no more waits the session ends, which
  // is why the log shows a second WaitForSingleObject before Stop.
  dev.waits = {{waitResult::signalled, {constantBuffer(128, {0.f, 0.f})}}};
  EXPECT_EQ(capture(a.s, 1, dev), "");
  EXPECT_EQ(dev.log, join({opening,
                           {"Start", "WaitForSingleObject", "GetNextPacketSize", "GetBuffer",
                            "ReleaseBuffer", "GetNextPacketSize", "WaitForSingleObject", "Stop"},
                           closing}));
  // The time-out given to the wait, in milliseconds. The limits on waits without frames rest on
  // it: 84 waits of 60 ms are about 5 s.
  EXPECT_EQ(dev.waitedFor(), 60u);
  EXPECT_EQ(a.s.state.take(), word::ready);
  EXPECT_EQ(drained(a.s).size(), 1u);
}

// An engine period shorter than a block rests between wakes (the packets still
// all come); a period of a block or more never does.
TEST(Capture, PeriodsShorterThanABlockRestBeforeWaitsAndLongerOnesNever) {
  for (const std::uint32_t period : {16u, 32u, 48u, 128u, 480u}) {
    armedSession a;
    simDevice dev(a.s);
    for (int i = 0; i < 24; ++i)
      dev.waits.push_back({waitResult::signalled, {constantBuffer(period, {0.f, 0.f})}});
    EXPECT_EQ(capture(a.s, 1, dev), "");
    if (period < static_cast<std::uint32_t>(blockFrames))
      EXPECT_GT(dev.rests, 8) << period << "-frame periods";
    else
      EXPECT_EQ(dev.rests, 0) << period << "-frame periods";
    EXPECT_EQ(drained(a.s).size(), std::min<std::size_t>(6, 24 * period / blockFrames));
  }
}

// A failure at each acquiring step of the opening: its word, and exactly what
// was acquired before it released once each, in reverse order.
struct openingFailure {
  // The call that is made to fail. It still appears in the expected log, but has no matching
  // release, because it acquired nothing.
  std::string_view step;
  std::string word;
  log_t expected;
  // A second call to fail in the same run. Initialize needs it: with the low-latency path working,
  // the run would not reach Initialize at all.
  std::string_view alsoFailing = {};
  bool ready = false;  // whether "ready" was queued before the failure
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// openingFailure. It makes a failure report show the step's name rather than the bytes of the
// struct.
void PrintTo(const openingFailure& c, std::ostream* os) {
  *os << c.step;
}

// Holds no state of its own; the session and the device are built afresh inside the test body, so
// one row cannot affect another.
class CaptureOpening : public ::testing::TestWithParam<openingFailure> {};

TEST_P(CaptureOpening, ReleasesWhatWasAcquiredInReverse) {
  const openingFailure& c = GetParam();
  armedSession a;
  simDevice dev(a.s);
  dev.failAt = c.step;
  dev.failAlso = c.alsoFailing;
  EXPECT_EQ(capture(a.s, 0, dev), c.word);
  EXPECT_EQ(dev.log, c.expected);
  // "ready" is queued between GetService and Start, so among these rows a failing Start is the one
  // that leaves it behind. In the other rows the state must be empty.
  EXPECT_EQ(a.s.state.take().has_value(), c.ready);
}

// The last argument turns the step into the test's name. GoogleTest wants such names unique and
// made of letters, digits and underscores, so a step can appear once here, and one with a space in
// it, such as "Initialize converted", needs a test of its own.
INSTANTIATE_TEST_SUITE_P(
    EachStep, CaptureOpening,
    ::testing::Values(
        openingFailure{"CoInitializeEx", "device", {"CoInitializeEx"}},
        openingFailure{
            "CoCreateInstance", "device", {"CoInitializeEx", "CoCreateInstance", "CoUninitialize"}},
        openingFailure{"GetDefaultAudioEndpoint",
                       "device",
                       {"CoInitializeEx", "CoCreateInstance", "GetDefaultAudioEndpoint",
                        "Release IMMDeviceEnumerator", "CoUninitialize"}},
        openingFailure{"Activate",
                       "device",
                       {"CoInitializeEx", "CoCreateInstance", "GetDefaultAudioEndpoint", "Activate",
                        "Release IMMDevice", "Release IMMDeviceEnumerator", "CoUninitialize"}},
        openingFailure{"GetMixFormat",
                       "format",
                       {"CoInitializeEx", "CoCreateInstance", "GetDefaultAudioEndpoint", "Activate",
                        "GetMixFormat", "Release IAudioClient", "Release IMMDevice",
                        "Release IMMDeviceEnumerator", "CoUninitialize"}},
        openingFailure{"CreateEventW",
                       "device",
                       {"CoInitializeEx", "CoCreateInstance", "GetDefaultAudioEndpoint", "Activate",
                        "GetMixFormat", "CreateEventW", "CoTaskMemFree", "Release IAudioClient",
                        "Release IMMDevice", "Release IMMDeviceEnumerator", "CoUninitialize"}},
        // Both stream initialisations failing: the low-latency client is still
        // held to the end.
        openingFailure{
            "Initialize",
            "device",
            {"CoInitializeEx", "CoCreateInstance", "GetDefaultAudioEndpoint", "Activate",
             "GetMixFormat", "CreateEventW", "QueryInterface", "GetSharedModeEnginePeriod",
             "InitializeSharedAudioStream", "Initialize", "Release IAudioClient3", "CloseHandle",
             "CoTaskMemFree", "Release IAudioClient", "Release IMMDevice",
             "Release IMMDeviceEnumerator", "CoUninitialize"},
            "InitializeSharedAudioStream"},
        openingFailure{
            "SetEventHandle", "device",
            join({{opening.begin(), opening.end() - 1},
                  {"Release IAudioClient3", "CloseHandle", "CoTaskMemFree", "Release IAudioClient",
                   "Release IMMDevice", "Release IMMDeviceEnumerator", "CoUninitialize"}})},
        openingFailure{
            "GetService", "device",
            join({opening,
                  {"Release IAudioClient3", "CloseHandle", "CoTaskMemFree", "Release IAudioClient",
                   "Release IMMDevice", "Release IMMDeviceEnumerator", "CoUninitialize"}})},
        // Start failing: nothing to Stop.
        openingFailure{"Start", "device", join({opening, {"Start"}, closing}), {}, true}),
    [](const auto& param) { return std::string(param.param.step); });

// The minimum that GetSharedModeEnginePeriod reports must reach InitializeSharedAudioStream
// unchanged: 96 in, 96 out. When that call succeeds, the ordinary Initialize must not be made as
// well, as the stream already exists.
TEST(Capture, InitializeSharedAudioStreamGetsTheMinimumPeriod) {
  armedSession a;
  simDevice dev(a.s);
  dev.minPeriod = 96;
  EXPECT_EQ(capture(a.s, 0, dev), "");
  EXPECT_EQ(dev.sharedPeriod, 96u);
  EXPECT_EQ(dev.count("Initialize"), 0);
}

// The three ways the low-latency path falls back to Initialize; the low-latency
// client, when given, is held to the end.
TEST(Capture, LowLatencyFallsBackToInitialize) {
  struct fallBack {
    const char* name;
    bool hasLowLatency;
    std::uint32_t minPeriod;
    std::string_view failAt;
    log_t init;  // between CreateEventW and SetEventHandle
    // True once QueryInterface has succeeded. From then on the client is kept until closing, even
    // if a later low-latency step fails and the stream is made by Initialize instead.
    bool holdsClient3;
  };
  const fallBack cases[] = {
      {"no IAudioClient3", false, 144, "", {"QueryInterface", "Initialize"}, false},
      {"QueryInterface fails",
       true,
       144,
       "QueryInterface",
       {"QueryInterface", "Initialize"},
       false},
      {"engine period fails",
       true,
       144,
       "GetSharedModeEnginePeriod",
       {"QueryInterface", "GetSharedModeEnginePeriod", "Initialize"},
       true},
      {"minimum period 0",
       true,
       0,
       "",
       {"QueryInterface", "GetSharedModeEnginePeriod", "Initialize"},
       true},
      {"shared stream fails",
       true,
       144,
       "InitializeSharedAudioStream",
       {"QueryInterface", "GetSharedModeEnginePeriod", "InitializeSharedAudioStream", "Initialize"},
       true},
  };
  // A fallback is not an error: each row still ends with an empty word. A minimum period of 0
  // counts as unusable, so that row goes straight to Initialize without trying the shared stream.
  for (const fallBack& c : cases) {
    SCOPED_TRACE(c.name);
    armedSession a;
    simDevice dev(a.s);
    dev.hasLowLatency = c.hasLowLatency;
    dev.minPeriod = c.minPeriod;
    dev.failAt = c.failAt;
    EXPECT_EQ(capture(a.s, 0, dev), "");
    log_t release = closing;
    // Without a successful QueryInterface there is no IAudioClient3 to release, so its entry is
    // taken out of the copy and the rest of the closing order stays the same.
    if (!c.holdsClient3) std::erase(release, "Release IAudioClient3");
    // The first six opening calls are common to the rows, and c.init replaces the part that
    // differs. No waits are scripted, so the session ends at the first WaitForSingleObject and
    // Stop follows directly.
    EXPECT_EQ(dev.log,
              join({{opening.begin(), opening.begin() + 6},
                    c.init,
                    {"SetEventHandle", "GetService", "Start", "WaitForSingleObject", "Stop"},
                    release}));
  }
}

// Channels are counted from 0, so a stereo device has 0 and 1, and index 2 is already outside. A
// block that is refused gives "format" even when the channel is missing too, as in the row with
// channel 5. A converted format has its channel checked in the same way.
TEST(Capture, FormatTestComesBeforeTheChannelTest) {
  struct formatCase {
    const char* name;
    std::vector<std::uint8_t> format;
    // The device hands over no block at all, which differs from a block of zero bytes: the empty
    // one still has to be freed.
    bool nullFormat;
    std::int64_t channel;
    std::string word;
  };
  const formatCase cases[] = {
      {"an unknown tag", test::plainFormat(0x0055, 2, 44100), false, 0, "format"},
      {"refused and channel missing too", test::plainFormat(0x0055, 2, 44100), false, 5, "format"},
      {"rate 0", test::plainFormat(waveFormatIEEEFloat, 2, 0), false, 0, "format"},
      {"65 channels at 44100 Hz", test::plainFormat(waveFormatIEEEFloat, 65, 44100), false, 0,
       "format"},
      {"channel index 2 of a converted stereo", test::plainFormat(waveFormatIEEEFloat, 2, 44100),
       false, 2, "channel"},
      {"no block", test::floatFormat(2), true, 0, "format"},
      {"empty block", {}, false, 0, "format"},
      {"channel index 2 of stereo", test::floatFormat(2), false, 2, "channel"},
      {"channel index 64 of 64", test::floatFormat(64), false, 64, "channel"},
      {"negative channel", test::floatFormat(2), false, -1, "channel"},
  };
  for (const formatCase& c : cases) {
    SCOPED_TRACE(c.name);
    armedSession a;
    simDevice dev(a.s);
    dev.format = c.format;
    dev.nullFormat = c.nullFormat;
    EXPECT_EQ(capture(a.s, c.channel, dev), c.word);
    // Refused before any event or stream exists; the block freed when given.
    log_t expected = {"CoInitializeEx", "CoCreateInstance", "GetDefaultAudioEndpoint", "Activate",
                      "GetMixFormat"};
    // CoTaskMemFree is expected for a refused block as well, because the run owns it as soon as
    // GetMixFormat has returned it. With no block there is nothing to free.
    if (!c.nullFormat) expected.push_back("CoTaskMemFree");
    expected.insert(expected.end(), {"Release IAudioClient", "Release IMMDevice",
                                     "Release IMMDeviceEnumerator", "CoUninitialize"});
    EXPECT_EQ(dev.log, expected);
  }
}

// Index 1 is the highest valid one for stereo. The channels hold different values so that reading
// the wrong one shows: -0.5 * 32767 is -16383.5, which rounds to the even -16384, while channel 0
// would give 8192.
TEST(Capture, LastChannelOfTheDeviceIsTaken) {
  armedSession a;
  simDevice dev(a.s);
  dev.format = test::extensibleFormat(2, subtypeIEEEFloat);
  dev.waits = {{waitResult::signalled, {constantBuffer(128, {0.25f, -0.5f})}}};
  EXPECT_EQ(capture(a.s, 1, dev), "");
  const std::vector<packet> got = drained(a.s);
  ASSERT_EQ(got.size(), 1u);
  for (int k = 0; k < 128; ++k) ASSERT_EQ(sampleOf(got[0], k), -16384) << k;
}

// --- The session ending ---

TEST(Capture, SessionEndedBeforeReadyGivesEmptyTextAndNoReady) {
  session s(openMessage(), waker{});
  simDevice dev(s);
  // The session ends during the last call of the opening. That call still completes, so its
  // capture client is released with the rest, but "ready" is not reported and arm is not waited
  // for.
  dev.endAt = "GetService";
  EXPECT_EQ(capture(s, 0, dev), "");
  EXPECT_FALSE(s.state.take().has_value());
  EXPECT_EQ(dev.log, join({opening, closing}));
}

session* toEnd = nullptr;
// Called from inside capture when "ready" is signalled, on the test's own thread. It reaches the
// session through toEnd, since the waker is given a null context.
void endOnWake(void*) noexcept {
  toEnd->done.set();
}

TEST(Capture, SessionEndedWhileWaitingToBeArmedNeverStarts) {
  // The pump's wake-up for "ready" ends the session: the run is then waiting
  // for arm or done.
  session s(openMessage(), waker{endOnWake, nullptr});
  // Must be set before capture runs, as the wake-up during the run dereferences it.
  toEnd = &s;
  simDevice dev(s);
  EXPECT_EQ(capture(s, 0, dev), "");
  EXPECT_EQ(s.state.take(), word::ready);
  EXPECT_EQ(dev.log, join({opening, closing}));
}

// With both events set, done wins over arm. If arm were looked at first, the stream would be
// started for a session that is already over.
TEST(Capture, ArmedAndEndedTogetherNeverStarts) {
  session s(openMessage(), waker{});
  s.arm.set();
  s.done.set();
  simDevice dev(s);
  EXPECT_EQ(capture(s, 0, dev), "");
  EXPECT_EQ(dev.count("Start"), 0);
}

// The end arrives during the third wait. Whether that wait times out or is signalled with a buffer
// ready, done is checked before anything is read, so GetBuffer stays at one call and the fourth
// scripted wait is not reached.
TEST(Capture, SessionEndedDuringStreamingIsNoticedWithinOneWait) {
  for (const waitResult third : {waitResult::timeout, waitResult::signalled}) {
    armedSession a;
    simDevice dev(a.s);
    dev.waits = {{waitResult::signalled, {constantBuffer(480, {0.f, 0.f})}},
                 {waitResult::timeout, {}},
                 {third, {constantBuffer(480, {0.f, 0.f})}},
                 {waitResult::signalled, {constantBuffer(480, {0.f, 0.f})}}};
    dev.endAt = "WaitForSingleObject";
    dev.endOccurrence = 3;
    EXPECT_EQ(capture(a.s, 0, dev), "");
    EXPECT_EQ(dev.count("WaitForSingleObject"), 3);
    EXPECT_EQ(dev.count("GetBuffer"), 1) << "nothing read after the end";
    EXPECT_EQ(dev.log, join({opening,
                             {"Start", "WaitForSingleObject", "GetNextPacketSize", "GetBuffer",
                              "ReleaseBuffer", "GetNextPacketSize", "WaitForSingleObject",
                              "WaitForSingleObject", "Stop"},
                             closing}));
  }
}

// The packet loop asks before every packet: a session that ends while a burst
// is being drained reads nothing more of it.
TEST(Capture, SessionEndedWithinABurstReadsNoFurtherPacket) {
  armedSession a;
  simDevice dev(a.s);
  dev.waits = {{waitResult::signalled,
                {constantBuffer(128, {0.f, 0.f}), constantBuffer(128, {0.f, 0.f}),
                 constantBuffer(128, {0.f, 0.f})}}};
  // Ends the session at the first of three releases. The log then has no further
  // GetNextPacketSize, and the buffer that was already read still yields its one packet.
  dev.endAt = "ReleaseBuffer";
  EXPECT_EQ(capture(a.s, 0, dev), "");
  EXPECT_EQ(dev.log, join({opening,
                           {"Start", "WaitForSingleObject", "GetNextPacketSize", "GetBuffer",
                            "ReleaseBuffer", "Stop"},
                           closing}));
  EXPECT_EQ(drained(a.s).size(), 1u);
}

// --- Waiting ---

std::vector<simWait> timeouts(int n) {
  return std::vector<simWait>(n, {waitResult::timeout, {}});
}

// A signalled wait with no buffers: the event fires, but there is no packet to read. The run must
// count it like a time-out, or a device that keeps waking it without sound would hold it forever.
std::vector<simWait> emptyWakes(int n) {
  return std::vector<simWait>(n, {waitResult::signalled, {}});
}

// One wait that brings a full packet. In the sequences below it ends the long start-up allowance
// and sets the count of silent waits back to zero.
std::vector<simWait> frameWake() {
  return {{waitResult::signalled, {constantBuffer(128, {0.f, 0.f})}}};
}

// Joins wait scripts in the order given, so a row reads as a timeline: 40 time-outs, 43 empty
// wakes, frames, 20 time-outs.
std::vector<simWait> then(std::initializer_list<std::vector<simWait>> parts) {
  std::vector<simWait> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Waits that bring no frames, timed out or woken with nothing to read, are
// judged by the time they take on the run's clock (empty wakes 10 ms each here,
// time-outs the whole 60 ms wait): 5 s are tolerated before the run's first
// frames, 1.26 s after them; frames start the time again. When the script runs
// out the session ends, so a tolerated run gives "".
TEST(Capture, WaitsWithoutFramesAreToleratedUpToTheLimit) {
  const struct {
    const char* what;
    std::vector<simWait> waits;
    std::string_view reason;
  } cases[] = {
      {"83 time-outs (4.98 s) before the first frames", timeouts(83), ""},
      {"84 time-outs (5.04 s) before the first frames", timeouts(84), "device"},
      {"499 empty wakes (4.99 s) before the first frames", emptyWakes(499), ""},
      {"500 empty wakes (5 s) before the first frames", emptyWakes(500), "device"},
      {"first frames after 4.98 s of silent waits, then 1.2 s",
       then({timeouts(40), emptyWakes(258), frameWake(), timeouts(20)}), ""},
      {"20 time-outs after frames", then({frameWake(), timeouts(20)}), ""},
      {"21 time-outs after frames", then({frameWake(), timeouts(21)}), "device"},
      {"125 empty wakes after frames", then({frameWake(), emptyWakes(125)}), ""},
      {"126 empty wakes after frames", then({frameWake(), emptyWakes(126)}), "device"},
      {"1.26 s mixed after frames", then({frameWake(), timeouts(10), emptyWakes(66)}), "device"},
      {"frames start the time again",
       then({frameWake(), timeouts(20), frameWake(), emptyWakes(125), frameWake(), timeouts(20)}),
       ""},
  };
  for (const auto& c : cases) {
    armedSession a;
    simDevice dev(a.s);
    dev.waits = c.waits;
    EXPECT_EQ(capture(a.s, 0, dev), c.reason) << c.what;
    if (c.reason == "device") {
      // The run fails at the wait over the limit, and still stops and closes.
      EXPECT_EQ(dev.count("WaitForSingleObject"), static_cast<int>(c.waits.size())) << c.what;
      EXPECT_EQ(dev.log.back(), closing.back()) << c.what;
    }
  }
}

// These results fail the run at once, with no tolerance count. The time-out before them shows that
// the run was streaming normally until then.
TEST(Capture, FailedOrUnexpectedWaitGivesDevice) {
  for (const waitResult r : {waitResult::failed, waitResult::other}) {
    armedSession a;
    simDevice dev(a.s);
    dev.waits = {{waitResult::timeout, {}}, {r, {}}};
    EXPECT_EQ(capture(a.s, 0, dev), "device");
    EXPECT_EQ(
        dev.log,
        join({opening, {"Start", "WaitForSingleObject", "WaitForSingleObject", "Stop"}, closing}));
  }
}

// --- The packet loop ---

TEST(Capture, EveryAvailablePacketIsDrainedPerEvent) {
  // 200 + 184 frames are 384, exactly three packets of 128. The first buffer fills packet 0 and
  // leaves 72 frames, which have to be carried over and completed from the second buffer.
  armedSession a;
  simDevice dev(a.s);
  simBuffer first = constantBuffer(200, {0.f, 0.5f});
  simBuffer second = constantBuffer(184, {0.f, -1.f});
  dev.waits = {{waitResult::signalled, {first, second}}};
  EXPECT_EQ(capture(a.s, 1, dev), "");
  EXPECT_EQ(dev.log, join({opening,
                           {"Start", "WaitForSingleObject", "GetNextPacketSize", "GetBuffer",
                            "ReleaseBuffer", "GetNextPacketSize", "GetBuffer", "ReleaseBuffer",
                            "GetNextPacketSize", "WaitForSingleObject", "Stop"},
                           closing}));
  EXPECT_FALSE(dev.releasedOther);
  // 384 frames: three packets across the two buffers, numbered from 0.
  const std::vector<packet> got = drained(a.s);
  ASSERT_EQ(got.size(), 3u);
  for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(sequenceOf(got[i]), i);
  // Packet 1 starts at frame 128, so its sample 71 is frame 199, the last of the first buffer, and
  // sample 72 is frame 200, the first of the second. A frame lost or repeated at the seam would
  // move this edge. Full scale is 32767 on both sides, so -1.0 gives -32767.
  EXPECT_EQ(sampleOf(got[1], 200 - 128 - 1), 16384);  // 0.5 * 32767 ties to even
  EXPECT_EQ(sampleOf(got[1], 200 - 128), -32767);
}

// GetNextPacketSize promises 480 frames but GetBuffer hands out none. There is then nothing to
// release, and the run waits for the next event instead of asking again, so the buffer queued
// behind it is not read in that wake.
TEST(Capture, GetBufferWithNoFramesGoesBackToWaitingWithoutRelease) {
  armedSession a;
  simDevice dev(a.s);
  simBuffer empty;
  empty.announced = 480;  // announced, but GetBuffer gives none
  dev.waits = {{waitResult::signalled, {empty, constantBuffer(128, {0.f, 0.f})}},
               {waitResult::signalled, {constantBuffer(128, {0.f, 0.f})}}};
  EXPECT_EQ(capture(a.s, 0, dev), "");
  EXPECT_EQ(dev.log, join({opening,
                           {"Start", "WaitForSingleObject", "GetNextPacketSize", "GetBuffer",
                            "WaitForSingleObject", "GetNextPacketSize", "GetBuffer",
                            "ReleaseBuffer", "GetNextPacketSize", "WaitForSingleObject", "Stop"},
                           closing}));
}

// The silent flag overrides the samples: 0.9 in the buffer must still come out as 0. With the flag
// a null data pointer is fine too, as it is not read; without the flag the same null pointer fails
// the run, as RefusedBufferIsReleasedThenGivesDevice shows.
TEST(Capture, SilentBufferGivesZerosWhateverItHolds) {
  for (const bool nullData : {false, true}) {
    armedSession a;
    simDevice dev(a.s);
    simBuffer loud = constantBuffer(128, {0.9f, 0.9f}, bufferSilent);
    loud.nullData = nullData;
    dev.waits = {{waitResult::signalled, {loud}}};
    EXPECT_EQ(capture(a.s, 0, dev), "");
    const std::vector<packet> got = drained(a.s);
    ASSERT_EQ(got.size(), 1u);
    for (int k = 0; k < 128; ++k) ASSERT_EQ(sampleOf(got[0], k), 0) << k;
  }
}

TEST(Capture, DiscontinuitySkipsANumber) {
  armedSession a;
  simDevice dev(a.s);
  // 300 frames give packets 0 and 1 and leave 44 pending; the discontinuity drops
  // those and skips 2, so 128 new frames are packet 3. Timestamp errors are ignored.
  dev.waits = {{waitResult::signalled, {constantBuffer(300, {0.f, 0.f})}},
               {waitResult::signalled,
                {constantBuffer(128, {0.f, 1.f}, bufferDiscontinuity),
                 constantBuffer(128, {0.f, 1.f}, 0x4 /* AUDCLNT_BUFFERFLAGS_TIMESTAMP_ERROR */)}}};
  EXPECT_EQ(capture(a.s, 1, dev), "");
  const std::vector<packet> got = drained(a.s);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(sequenceOf(got[0]), 0u);
  EXPECT_EQ(sequenceOf(got[1]), 1u);
  // The gap from 1 to 3 is how a reader of the packets sees that sound was lost. The next number
  // is 4, so the timestamp flag leaves no gap.
  EXPECT_EQ(sequenceOf(got[2]), 3u);
  EXPECT_EQ(sequenceOf(got[3]), 4u);
  // The 44 dropped frames were zeros. Had they been kept, the first 44 samples here would be 0
  // instead of 32767.
  for (int k = 0; k < 128; ++k) ASSERT_EQ(sampleOf(got[2], k), 32767) << k;
}

// 48001 frames is one more than the largest buffer taken, and noData has a null pointer without
// the silent flag. Both must be given back to the device before the run fails. The 64 good frames
// before them are less than a packet, so nothing is queued.
TEST(Capture, RefusedBufferIsReleasedThenGivesDevice) {
  simBuffer tooLarge = constantBuffer(48001, {0.f, 0.f});
  simBuffer noData = constantBuffer(128, {0.f, 0.f});
  noData.nullData = true;
  for (const simBuffer& bad : {tooLarge, noData}) {
    armedSession a;
    simDevice dev(a.s);
    dev.waits = {{waitResult::signalled, {constantBuffer(64, {0.f, 0.f}), bad}}};
    EXPECT_EQ(capture(a.s, 0, dev), "device");
    EXPECT_EQ(dev.log,
              join({opening,
                    {"Start", "WaitForSingleObject", "GetNextPacketSize", "GetBuffer",
                     "ReleaseBuffer", "GetNextPacketSize", "GetBuffer", "ReleaseBuffer", "Stop"},
                    closing}));
    EXPECT_FALSE(dev.releasedOther);
    EXPECT_TRUE(drained(a.s).empty());
  }
}

// 48000 frames are 375 packets for six slots. A full queue is not an error: the run goes on and
// ends normally.
TEST(Capture, LargestBufferIsTaken) {
  armedSession a;
  simDevice dev(a.s);
  dev.waits = {{waitResult::signalled, {constantBuffer(48000, {0.f, 0.f})}}};
  EXPECT_EQ(capture(a.s, 0, dev), "");
  EXPECT_EQ(drained(a.s).size(), 6u) << "the six-slot queue full, the rest dropped";
}

TEST(Capture, FailingStreamCallsGiveDeviceAfterStop) {
  struct streamFailure {
    std::string_view step;
    // Which call of that name fails, counted from 1. GetNextPacketSize is listed twice because it
    // is made both before the first buffer and again after its release.
    int occurrence;
    log_t streaming;  // between Start and Stop
  };
  const streamFailure cases[] = {
      {"WaitForSingleObject", 1, {"WaitForSingleObject"}},
      {"GetNextPacketSize", 1, {"WaitForSingleObject", "GetNextPacketSize"}},
      {"GetNextPacketSize",
       2,
       {"WaitForSingleObject", "GetNextPacketSize", "GetBuffer", "ReleaseBuffer",
        "GetNextPacketSize"}},
      {"GetBuffer", 1, {"WaitForSingleObject", "GetNextPacketSize", "GetBuffer"}},
      {"ReleaseBuffer",
       1,
       {"WaitForSingleObject", "GetNextPacketSize", "GetBuffer", "ReleaseBuffer"}},
  };
  for (const streamFailure& c : cases) {
    // The step's name alone would not tell the two GetNextPacketSize rows apart.
    SCOPED_TRACE(std::string(c.step) + " #" + std::to_string(c.occurrence));
    armedSession a;
    simDevice dev(a.s);
    dev.waits = {{waitResult::signalled, {constantBuffer(128, {0.f, 0.f})}}};
    dev.failAt = c.step;
    dev.failOccurrence = c.occurrence;
    EXPECT_EQ(capture(a.s, 0, dev), "device");
    // The failing call is the last one before Stop. Once Start has succeeded, Stop must follow on
    // these ways out too, and before the clients are released. A failed GetBuffer is not followed
    // by a release, since no buffer was obtained.
    EXPECT_EQ(dev.log, join({opening, {"Start"}, c.streaming, {"Stop"}, closing}));
  }
}

// --- Any device rate, the chosen device, the privacy refusal ---

// A mix format the engine converts: a 48 kHz float stream of the device's
// channels through Initialize with the converter's flags, without IAudioClient3.
TEST(Capture, AnotherRateGetsTheEnginesConverter) {
  // The last row is at 48000 Hz already but holds integer PCM, so it is the sample type, not the
  // rate, that sends it to the converter.
  const struct {
    const char* name;
    std::vector<std::uint8_t> format;
    std::uint32_t channels;
  } cases[] = {
      {"float at 44100 Hz", test::plainFormat(waveFormatIEEEFloat, 2, 44100), 2},
      {"extensible float at 96000 Hz", test::extensibleFormat(4, subtypeIEEEFloat, 22, 96000), 4},
      {"16-bit PCM at 44100 Hz", test::plainFormat(1, 2, 44100, 16), 2},
      {"extensible 24-bit PCM at 48000 Hz", test::extensibleFormat(1, test::subtypePCM), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    armedSession a;
    simDevice dev(a.s);
    dev.format = c.format;
    dev.waits = {
        {waitResult::signalled, {constantBuffer(128, std::vector<float>(c.channels, 0.5f))}}};
    EXPECT_EQ(capture(a.s, 0, dev), "");
    EXPECT_EQ(dev.convertedChannels, c.channels);
    // Written out in full because opening and closing name the low-latency calls. Here
    // QueryInterface is not tried, so there is no IAudioClient3 to release either.
    EXPECT_EQ(dev.log, join({{"CoInitializeEx",
                              "CoCreateInstance",
                              "GetDefaultAudioEndpoint",
                              "Activate",
                              "GetMixFormat",
                              "CreateEventW",
                              "Initialize converted",
                              "SetEventHandle",
                              "GetService",
                              "Start",
                              "WaitForSingleObject",
                              "GetNextPacketSize",
                              "GetBuffer",
                              "ReleaseBuffer",
                              "GetNextPacketSize",
                              "WaitForSingleObject",
                              "Stop",
                              "Release IAudioCaptureClient",
                              "CloseHandle",
                              "CoTaskMemFree",
                              "Release IAudioClient",
                              "Release IMMDevice",
                              "Release IMMDeviceEnumerator",
                              "CoUninitialize"}}));
    const std::vector<packet> got = drained(a.s);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(sampleOf(got[0], 0), 16384);
  }
}

// There is no second attempt by the ordinary Initialize, which would ask for the stream without
// conversion. The event was created before the failure, so it has to be closed.
TEST(Capture, AConvertedStreamThatCannotBeMadeGivesDevice) {
  armedSession a;
  simDevice dev(a.s);
  dev.format = test::plainFormat(waveFormatIEEEFloat, 2, 44100);
  dev.failAt = "Initialize converted";
  EXPECT_EQ(capture(a.s, 0, dev), "device");
  EXPECT_EQ(dev.count("Initialize"), 0);
  EXPECT_EQ(dev.count("CloseHandle"), 1);
  EXPECT_EQ(dev.count("CoUninitialize"), 1);
}

// With an id in the message, GetDevice takes the place of GetDefaultAudioEndpoint and gets the id
// unchanged. The device it returns is released once, like a default one.
TEST(Capture, TheSessionsDeviceIsOpenedByItsId) {
  message m = openMessage();
  m.Device = "{0.0.1.00000000}.{8a1e}";
  session s(m, waker{});
  s.arm.set();
  simDevice dev(s);
  dev.waits = {{waitResult::signalled, {constantBuffer(128, {0.f, 0.f})}}};
  EXPECT_EQ(capture(s, 1, dev), "");
  EXPECT_EQ(dev.openedId, "{0.0.1.00000000}.{8a1e}");
  EXPECT_EQ(dev.count("GetDevice"), 1);
  EXPECT_EQ(dev.count("GetDefaultAudioEndpoint"), 0);
  EXPECT_EQ(dev.count("Release IMMDevice"), 1);

  // An id that names no active endpoint any more: device, the enumerator released.
  session gone(m, waker{});
  gone.arm.set();
  simDevice unplugged(gone);
  unplugged.failAt = "GetDevice";
  EXPECT_EQ(capture(gone, 0, unplugged), "device");
  // The extra parentheses keep the preprocessor from splitting the braced list at its commas into
  // several macro arguments.
  EXPECT_EQ(unplugged.log, (log_t{"CoInitializeEx", "CoCreateInstance", "GetDevice",
                                  "Release IMMDeviceEnumerator", "CoUninitialize"}));
}

// E_ACCESSDENIED where the system's privacy settings refuse the microphone:
// privacy, with everything acquired released; any other failure stays device.
TEST(Capture, AccessDeniedGivesPrivacy) {
  const struct {
    const char* deny;
    std::vector<std::uint8_t> format;
    // Off for the Initialize row, because with the low-latency path working that call would not be
    // made and the denial would not happen.
    bool lowLatency;
  } cases[] = {
      {"Activate", test::floatFormat(2), true},
      {"Initialize", test::floatFormat(2), false},
      {"Initialize converted", test::plainFormat(waveFormatIEEEFloat, 2, 44100), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deny);
    armedSession a;
    simDevice dev(a.s);
    dev.format = c.format;
    dev.hasLowLatency = c.lowLatency;
    // denyAt makes the named call return access denied, where failAt gives another error. The word
    // depends on that code and not on which call failed.
    dev.denyAt = c.deny;
    EXPECT_EQ(capture(a.s, 0, dev), "privacy");
    EXPECT_EQ(dev.count("CoUninitialize"), 1);
    EXPECT_EQ(dev.count("Release IMMDevice"), 1);
    EXPECT_EQ(dev.count("Start"), 0);
    EXPECT_FALSE(a.s.state.take().has_value());
  }
  // The counterpart to the second row: the same call fails with a different error and the word is
  // "device", so a broken device is not reported as a privacy setting.
  armedSession a;
  simDevice dev(a.s);
  dev.hasLowLatency = false;
  dev.failAt = "Initialize";
  EXPECT_EQ(capture(a.s, 0, dev), "device");
}

// --- A device that goes away ---

// A session whose wakes play the pump: each takes the state words queued, so the
// run never waits for room in the state queue.
struct pumpedSession {
  std::vector<std::string> words;
  session* self = nullptr;
  session s;
  explicit pumpedSession(message m = openMessage()) : s(m, waker{&pumpedSession::woke, this}) {
    words.reserve(16);
    self = &s;
    s.arm.set();
  }
  static void woke(void* context) noexcept {
    auto* p = static_cast<pumpedSession*>(context);
    if (p->self == nullptr) return;
    while (const std::optional<word> w = p->self->state.take()) p->words.emplace_back(text(*w));
  }
};

std::vector<simWait> frameWakes(int n) {
  return std::vector<simWait>(n, {waitResult::signalled, {constantBuffer(128, {0.f, 0.f})}});
}

// The default device is unplugged mid-stream (AUDCLNT_E_DEVICE_INVALIDATED), is
// looked for by the id it had, never by "the default" again (that may now be the
// laptop's microphone), and streams on with one number skipped.
TEST(Capture, AnUnpluggedDefaultDeviceIsReopenedByItsOwnId) {
  pumpedSession p;
  simDevice dev(p.s);
  dev.waits = frameWakes(6);
  // The third wake's first call: two packets before the device goes.
  dev.failAt = "GetNextPacketSize";
  dev.failOccurrence = 5;
  dev.failGone = true;
  dev.absentLooks = 3;
  std::vector<std::uint32_t> numbers;
  dev.onCall = [&](std::string_view name) {
    packet pk;
    if (name == "ReleaseBuffer")
      while (p.s.data.take(pk)) numbers.push_back(sequenceOf(pk));
  };
  EXPECT_EQ(capture(p.s, 1, dev), "");
  const std::vector<std::string> expectedWords{"ready", "gone", "back"};
  EXPECT_EQ(p.words, expectedWords);
  EXPECT_EQ(dev.count("GetDefaultAudioEndpoint"), 1);
  EXPECT_EQ(dev.count("GetDevice"), 4) << "three looks while away, the fourth finds it";
  EXPECT_EQ(dev.openedId, test::simDefaultId);
  // Each look released what it acquired; the whole run released each once.
  EXPECT_EQ(dev.count("CoInitializeEx"), 5);
  EXPECT_EQ(dev.count("CoUninitialize"), 5);
  EXPECT_EQ(dev.count("Release IMMDevice"), 2) << "the lost endpoint and the one found";
  EXPECT_EQ(dev.count("Start"), 2);
  EXPECT_EQ(dev.count("Stop"), 2);
  EXPECT_EQ(dev.log.back(), closing.back());
  // Two packets, the gap, then three more (the waits left after the return).
  EXPECT_EQ(numbers, (std::vector<std::uint32_t>{0, 1, 3, 4, 5}));
  // It looked every returnPoll: three looks that failed, one that found it.
  EXPECT_GE(dev.clock.elapsed(), 4 * returnPoll);
}

// An endpoint that falls silent and has left the active state, with no call
// failing, is waited for too; one that never returns ends device after the wait.
TEST(Capture, ASilentEndpointNoLongerActiveIsWaitedForUntilTheLimit) {
  pumpedSession p;
  simDevice dev(p.s);
  dev.waits = then({frameWakes(1), timeouts(30)});
  // Gone only through GetState: no call fails.
  dev.endpointActiveNow = false;
  dev.absentLooks = 1 << 30;
  EXPECT_EQ(capture(p.s, 0, dev), "device");
  const std::vector<std::string> expectedWords{"ready", "gone"};
  EXPECT_EQ(p.words, expectedWords);
  const auto stalledAt = std::chrono::milliseconds(10) + framesGapLimit;
  EXPECT_GE(dev.clock.elapsed(), stalledAt + returnLimit);
  EXPECT_LE(dev.clock.elapsed(),
            stalledAt + returnLimit + returnPoll + std::chrono::milliseconds(waitMilliseconds));
  EXPECT_EQ(dev.count("GetDefaultAudioEndpoint"), 1);
  EXPECT_EQ(dev.log.back(), closing.back());
}

// A device still there whose call fails is no unplug: device at once, no look.
TEST(Capture, AFailureWithTheDeviceStillThereEndsAtOnce) {
  pumpedSession p;
  simDevice dev(p.s);
  dev.waits = frameWakes(3);
  dev.failAt = "GetBuffer";
  dev.failOccurrence = 2;
  EXPECT_EQ(capture(p.s, 0, dev), "device");
  EXPECT_EQ(p.words, std::vector<std::string>{"ready"});
  EXPECT_EQ(dev.count("CoInitializeEx"), 1);
}

}  // namespace
}  // namespace tonewick
