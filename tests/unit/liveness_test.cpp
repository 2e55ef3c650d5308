// The stall and unplug rules on a simulated clock: fake sources that wake with
// nothing at several rates, time out, deliver late, pause, stop for good or go
// away and come back, each with the end it must reach and when.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "capture.h"
#include "liveness.h"
#include "packet_bytes.h"

namespace tonewick {
namespace {

using namespace std::chrono_literals;
using ms = std::chrono::milliseconds;

// Steady time that moves only when the source waits or the run pauses.
class fakeClock final : public captureClock {
 public:
  steadyTime now() noexcept override { return t_; }
  void pause(session&, ms d) override { t_ += d; }
  void advance(ms d) { t_ += d; }
  ms elapsed() const { return std::chrono::duration_cast<ms>(t_ - steadyTime{}); }

 private:
  steadyTime t_{};
};

// What a stretch of the script does at each wait.
enum class act {
  frames,  // wakes with 128 frames
  empty,   // wakes with nothing to read
  quiet,   // the wait times out
  lose,    // the device goes away: the wait fails and gone() says so
  fail,    // the wait fails and the device is still there
};

// A stretch: every period ms, for length ms (at least one wait).
struct stretch {
  act what;
  ms period;
  ms length = 0ms;
};

// A source whose waits follow the script on the fake clock. After a lose it
// stays away for absentFor, then opens with returnChannels (or fails with
// returnFailure). When the script is used up the session ends.
class fakeSource final : public source {
 public:
  fakeSource(session& s, fakeClock& clock, std::vector<stretch> script)
      : s_(s), clock_(clock), script_(std::move(script)) {}

  std::int64_t channels = 2;
  ms absentFor = ms::max();
  std::int64_t returnChannels = 2;
  std::optional<word> returnFailure;

  // What happened.
  int opens = 0, closes = 0, starts = 0, stops = 0;
  std::optional<ms> lostAt, backAt;

  openResult open() override {
    ++opens;
    if (!lostAt) return {channels, std::nullopt};
    if (absentFor == ms::max() || clock_.elapsed() < *lostAt + absentFor) return {0, word::device};
    if (returnFailure) return {0, returnFailure};
    return {returnChannels, std::nullopt};
  }
  bool prepare() override { return true; }
  bool start() override {
    ++starts;
    if (lostAt && !backAt) {
      backAt = clock_.elapsed();
      away_ = false;
    }
    return true;
  }
  void stop() override { ++stops; }
  void close() override { ++closes; }
  bool gone() override { return away_; }

  waitResult wait(std::uint32_t limit) override {
    while (at_ < script_.size() && spent_ >= script_[at_].length && spent_ > 0ms) {
      ++at_;
      spent_ = 0ms;
    }
    if (at_ == script_.size()) {
      s_.done.set();
      return waitResult::timeout;
    }
    const stretch& st = script_[at_];
    const ms step = st.what == act::quiet ? ms(limit) : st.period;
    clock_.advance(step);
    spent_ += step;
    ready_ = 0;
    switch (st.what) {
      case act::frames:
        ready_ = 128;
        return waitResult::signalled;
      case act::empty:
        return waitResult::signalled;
      case act::quiet:
        return waitResult::timeout;
      case act::lose:
        lostAt = clock_.elapsed();
        away_ = true;
        ++at_;
        spent_ = 0ms;
        return waitResult::failed;
      case act::fail:
        return waitResult::failed;
    }
    return waitResult::failed;
  }
  std::optional<audioBuffer> next() override {
    audioBuffer b;
    if (ready_ > 0) {
      b.frames = ready_;
      b.data = samples_.data();
      ready_ = 0;
    }
    return b;
  }
  bool release(std::uint32_t) override { return true; }

 private:
  session& s_;
  fakeClock& clock_;
  std::vector<stretch> script_;
  std::size_t at_ = 0;
  ms spent_ = 0ms;
  std::uint32_t ready_ = 0;
  bool away_ = false;
  std::vector<float> samples_ = std::vector<float>(128 * 8, 0.25f);
};

message openMessage() {
  return {op::open, std::string(32, 'a'), "en", 1, ""};
}

// A session armed before the run. Its wakes play the pump: each takes the state
// words and packets queued so far.
struct armedSession {
  int wakes = 0;
  std::vector<std::string> words;
  std::vector<std::uint32_t> seen;
  session* self = nullptr;
  session s{openMessage(), waker{&armedSession::woke, this}};
  armedSession() {
    words.reserve(16);
    seen.reserve(4096);
    self = &s;
    s.arm.set();
  }
  static void woke(void* context) noexcept {
    auto* a = static_cast<armedSession*>(context);
    ++a->wakes;
    if (a->self == nullptr) return;
    a->self->woken();
    while (const std::optional<word> w = a->self->state.take()) a->words.emplace_back(text(*w));
    packet p;
    while (a->self->data.take(p)) a->seen.push_back(test::sequenceOf(p));
  }
};

std::string run(session& s, fakeSource& src, fakeClock& clock) {
  const std::optional<word> w = capture(s, 0, src, clock);
  return w ? std::string(text(*w)) : std::string();
}

// The state words queued after "ready", in order.
std::vector<std::string> wordsAfterReady(armedSession& a) {
  armedSession::woke(&a);
  if (a.words.empty() || a.words.front() != "ready") return {"(no ready)"};
  return {a.words.begin() + 1, a.words.end()};
}

std::vector<std::uint32_t> numbers(armedSession& a) {
  armedSession::woke(&a);
  return a.seen;
}

TEST(Liveness, FirstFramesGetFiveSecondsThenTheGapLimit) {
  liveness live(steadyTime{});
  EXPECT_EQ(live.note(sourceEvent::emptyWake, steadyTime{} + 4999ms), liveVerdict::goOn);
  EXPECT_EQ(live.note(sourceEvent::timeout, steadyTime{} + 5000ms), liveVerdict::stalled);
  liveness late(steadyTime{});
  EXPECT_EQ(late.note(sourceEvent::frames, steadyTime{} + 4900ms), liveVerdict::goOn);
  EXPECT_EQ(late.note(sourceEvent::emptyWake, steadyTime{} + 6159ms), liveVerdict::goOn);
  EXPECT_EQ(late.note(sourceEvent::emptyWake, steadyTime{} + 6160ms), liveVerdict::stalled);
  EXPECT_EQ(late.note(sourceEvent::gone, steadyTime{} + 6160ms), liveVerdict::gone);
}

TEST(Liveness, TheWaitForReturnPausesAtMostOnePollAndEndsOnTime) {
  const returnWait w(steadyTime{} + 1s);
  EXPECT_FALSE(w.over(steadyTime{} + 60999ms));
  EXPECT_TRUE(w.over(steadyTime{} + 61s));
  EXPECT_EQ(w.pauseAt(steadyTime{} + 1s), returnPoll);
  EXPECT_EQ(w.pauseAt(steadyTime{} + 60990ms), 10ms);
  EXPECT_EQ(w.pauseAt(steadyTime{} + 62s), 0ms);
}

// Each fake source, its end ("" when the script ran out and the session ended)
// and, for an end of its own, the window of time in which it must come.
struct stallCase {
  const char* what;
  std::vector<stretch> script;
  std::string end;
  ms earliest = 0ms, latest = 0ms;
};

TEST(Capture, StallsAreJudgedOnTheClockWhateverTheWakeRate) {
  const ms first = firstFramesLimit, gap = framesGapLimit;
  const stallCase cases[] = {
      {"empty wakes every 3 ms, never data",
       {{act::empty, 3ms, 60s}},
       "device",
       first,
       first + 3ms},
      {"empty wakes every 10 ms, never data",
       {{act::empty, 10ms, 60s}},
       "device",
       first,
       first + 10ms},
      {"60 ms time-outs, never data", {{act::quiet, 60ms, 60s}}, "device", first, first + 60ms},
      {"time-outs and wakes mixed, never data",
       {{act::quiet, 60ms, 1s},
        {act::empty, 3ms, 1s},
        {act::quiet, 60ms, 1s},
        {act::empty, 10ms, 60s}},
       "device",
       first,
       first + 60ms},
      {"first data after 4.9 s of 10 ms wakes",
       {{act::empty, 10ms, 4900ms}, {act::frames, 10ms, 2s}},
       ""},
      {"first data after 2.5 s of time-outs",
       {{act::quiet, 60ms, 2500ms}, {act::frames, 3ms, 1s}},
       ""},
      {"a 1.2 s pause mid-stream at 3 ms wakes",
       {{act::frames, 10ms, 1s}, {act::empty, 3ms, 1200ms}, {act::frames, 10ms, 1s}},
       ""},
      {"a 0.5 s pause mid-stream of time-outs",
       {{act::frames, 10ms, 1s}, {act::quiet, 60ms, 500ms}, {act::frames, 10ms, 1s}},
       ""},
      {"data that stops for good, 3 ms wakes after",
       {{act::frames, 10ms, 1s}, {act::empty, 3ms, 60s}},
       "device",
       1s + gap,
       1s + gap + 3ms},
      {"data that stops for good, time-outs after",
       {{act::frames, 10ms, 1s}, {act::quiet, 60ms, 60s}},
       "device",
       1s + gap,
       1s + gap + 60ms},
      {"data that stops for good, 10 ms wakes after",
       {{act::frames, 3ms, 2s}, {act::empty, 10ms, 60s}},
       "device",
       2s + gap,
       2s + gap + 10ms},
      {"a failing wait with the device still there",
       {{act::frames, 10ms, 1s}, {act::fail, 10ms}},
       "device",
       1s,
       1s + 10ms},
  };
  for (const stallCase& c : cases) {
    armedSession a;
    fakeClock clock;
    fakeSource src(a.s, clock, c.script);
    EXPECT_EQ(run(a.s, src, clock), c.end) << c.what;
    if (!c.end.empty()) {
      EXPECT_GE(clock.elapsed(), c.earliest) << c.what;
      EXPECT_LE(clock.elapsed(), c.latest) << c.what;
    }
    EXPECT_EQ(src.stops, 1) << c.what;
    EXPECT_GE(src.closes, 1) << c.what;
    EXPECT_EQ(src.opens, 1) << c.what << ": a stall never reopens";
  }
}

TEST(Capture, ADeviceThatComesBackStreamsOnWithOneMarkedGap) {
  armedSession a;
  fakeClock clock;
  // 25 packets, the device away for 3 s (more than either stall limit), then 25 more.
  fakeSource src(a.s, clock,
                 {{act::frames, 10ms, 250ms}, {act::lose, 10ms}, {act::frames, 10ms, 250ms}});
  src.absentFor = 3s;
  EXPECT_EQ(run(a.s, src, clock), "");
  const std::vector<std::uint32_t> seen = numbers(a);
  EXPECT_EQ(wordsAfterReady(a), (std::vector<std::string>{"gone", "back"}));
  ASSERT_TRUE(src.lostAt && src.backAt);
  EXPECT_GE(*src.backAt - *src.lostAt, 3s);
  EXPECT_LE(*src.backAt - *src.lostAt, 3s + returnPoll);
  EXPECT_EQ(src.starts, 2);
  EXPECT_EQ(src.stops, 2);
  EXPECT_GE(src.opens, 3) << "it looked for the device more than once while it was away";
  // The pump was woken while nothing flowed, so a silent page is still judged.
  EXPECT_GE(a.wakes, 50 + 25);
  // The numbering went on past the gap with exactly one number skipped.
  std::vector<std::uint32_t> expected;
  for (std::uint32_t n = 0; n < 51; ++n)
    if (n != 25) expected.push_back(n);
  EXPECT_EQ(seen, expected);
}

TEST(Capture, TheGapIsTheOnlySkipAndComesAtTheReturn) {
  armedSession a;
  fakeClock clock;
  fakeSource src(a.s, clock,
                 {{act::frames, 10ms, 30ms}, {act::lose, 10ms}, {act::frames, 10ms, 20ms}});
  src.absentFor = 500ms;
  EXPECT_EQ(run(a.s, src, clock), "");
  EXPECT_EQ(numbers(a), (std::vector<std::uint32_t>{0, 1, 2, 4, 5}));
}

struct returnCase {
  const char* what;
  ms absentFor;
  std::int64_t returnChannels;
  std::optional<word> returnFailure;
  std::string end;
  std::vector<std::string> words;
};

TEST(Capture, TheWaitForTheDeviceEndsAsTheDeviceDoes) {
  const returnCase cases[] = {
      {"never back", ms::max(), 2, std::nullopt, "device", {"gone"}},
      {"back after the limit", returnLimit + 1s, 2, std::nullopt, "device", {"gone"}},
      {"back just in time", returnLimit - 200ms, 2, std::nullopt, "", {"gone", "back"}},
      {"back with one channel (the first is chosen)", 1s, 1, std::nullopt, "", {"gone", "back"}},
      {"back with more channels", 1s, 8, std::nullopt, "", {"gone", "back"}},
      {"back in a format that cannot be used", 1s, 2, word::format, "format", {"gone"}},
  };
  for (const returnCase& c : cases) {
    armedSession a;
    fakeClock clock;
    fakeSource src(a.s, clock, {{act::frames, 10ms, 100ms}, {act::lose, 10ms}});
    src.absentFor = c.absentFor;
    src.returnChannels = c.returnChannels;
    src.returnFailure = c.returnFailure;
    EXPECT_EQ(run(a.s, src, clock), c.end) << c.what;
    EXPECT_EQ(wordsAfterReady(a), c.words) << c.what;
    if (c.end == "device") {
      EXPECT_GE(clock.elapsed(), 110ms + returnLimit) << c.what;
      EXPECT_LE(clock.elapsed(), 110ms + returnLimit + returnPoll) << c.what;
    }
  }
}

TEST(Capture, ADeviceBackWithFewerChannelsThanTheChosenOneEndsChannel) {
  armedSession a;
  fakeClock clock;
  fakeSource src(a.s, clock, {{act::frames, 10ms, 100ms}, {act::lose, 10ms}});
  src.absentFor = 1s;
  src.returnChannels = 1;
  // Channel 2 of a device that comes back with one.
  const std::optional<word> w = capture(a.s, 1, src, clock);
  EXPECT_EQ(w, word::channel);
  EXPECT_EQ(wordsAfterReady(a), (std::vector<std::string>{"gone"}));
}

TEST(Capture, ASessionEndedWhileWaitingForTheDeviceEndsTheRun) {
  armedSession a;
  fakeClock clock;
  fakeSource src(a.s, clock, {{act::frames, 10ms, 100ms}, {act::lose, 10ms}});
  int looks = 0;
  // The page stops the session on the fifth look.
  struct stopping final : captureClock {
    fakeClock& inner;
    int& looks;
    stopping(fakeClock& c, int& n) : inner(c), looks(n) {}
    steadyTime now() noexcept override { return inner.now(); }
    void pause(session& s, ms d) override {
      inner.pause(s, d);
      if (++looks == 5) s.done.set();
    }
  } stopper(clock, looks);
  const std::optional<word> w = capture(a.s, 0, src, stopper);
  EXPECT_EQ(w, std::nullopt);
  EXPECT_EQ(looks, 5);
  EXPECT_EQ(src.opens, 5) << "no look after the end";
  EXPECT_LE(clock.elapsed(), 110ms + 5 * returnPoll);
}

// A device that falls silent and is then found gone (the endpoint left the active
// state without any call failing) waits for its return like one whose calls fail.
TEST(Capture, ASilentDeviceFoundGoneWaitsForItsReturn) {
  armedSession a;
  fakeClock clock;
  struct silentThenGone final : source {
    fakeClock& clock;
    int opens = 0;
    bool away = false;
    ms quietSince{};
    explicit silentThenGone(fakeClock& c) : clock(c) {}
    openResult open() override {
      ++opens;
      if (opens == 1) return {2, std::nullopt};
      return clock.elapsed() > quietSince + 7s ? openResult{2, std::nullopt}
                                               : openResult{0, word::device};
    }
    bool prepare() override { return true; }
    bool start() override {
      if (opens > 1) away = false;
      return true;
    }
    void stop() override {}
    void close() override {}
    bool gone() override { return away; }
    waitResult wait(std::uint32_t limit) override {
      clock.advance(ms(limit));
      if (opens > 1) return waitResult::signalled;
      if (quietSince == ms{}) quietSince = clock.elapsed();
      away = true;
      return waitResult::timeout;
    }
    std::optional<audioBuffer> next() override { return audioBuffer{}; }
    bool release(std::uint32_t) override { return true; }
  } src(clock);
  // After the return it wakes with nothing: the first-frames limit ends it.
  EXPECT_EQ(capture(a.s, 0, src, clock), word::device);
  EXPECT_EQ(wordsAfterReady(a), (std::vector<std::string>{"gone", "back"}));
  EXPECT_GT(src.opens, 2);
}

}  // namespace
}  // namespace tonewick
