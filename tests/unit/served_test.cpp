// A stream that the capture thread serves through an outlet: the same window,
// batches, drops and stall limit as the UI thread's pump, with the packets and
// their acknowledgements kept off the UI thread. The test plays both threads in
// turn; the thread tests run them at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base64_decode.h"
#include "capture.h"
#include "fake_shell.h"
#include "stream.h"

namespace tonewick {
namespace {

using namespace fakes;
using namespace std::chrono_literals;

// The sequence numbers of one "pcm" text of token.
std::vector<std::uint32_t> sequencesIn(const std::string& text, const std::string& token) {
  const std::string head = "pcm:" + token + ":";
  if (!text.starts_with(head)) {
    ADD_FAILURE() << "not a pcm text of the session: " << text.substr(0, 50);
    return {};
  }
  const auto bytes = test::unbase64(std::string_view(text).substr(head.size()));
  if (!bytes || bytes->size() % sizeof(packet) != 0) {
    ADD_FAILURE() << "not a batch: " << text.substr(0, 50);
    return {};
  }
  std::vector<std::uint32_t> seqs;
  for (std::size_t at = 0; at < bytes->size(); at += sizeof(packet))
    seqs.push_back(sequenceOf(bytes->data() + at));
  return seqs;
}

class served : public ::testing::Test {
 protected:
  fakeShell out;
  fakeClock clock;
  controller b{out, countWake, clock.source()};
  std::shared_ptr<outletLog> log = std::make_shared<outletLog>();
  std::shared_ptr<session> s;
  std::uint32_t seq = 0;

  // A session consented to, streaming: ready sent, armed.
  void SetUp() override {
    out.outletFor = log;
    b.incoming(appURL, pageMessage("open", tokenA, 2));
    b.consent();
    s = b.activeSession;
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(out.started.size(), 1u);
    ASSERT_TRUE(s->served()) << "the shell's outlet was not handed to the session";
    ASSERT_TRUE(s->signal(word::ready));
    b.drain();
    b.incoming(appURL, pageMessage("start", tokenA, 2));
    out.posts.clear();
  }
  // The capture thread's next packet.
  void offer(int n = 1) {
    for (int i = 0; i < n; ++i) ASSERT_TRUE(s->offer(numbered(seq++)));
  }
  // The same once the stream has ended: the ring then fills and drops.
  void offerLate(int n) {
    for (int i = 0; i < n; ++i) s->offer(numbered(seq++));
  }
  std::string ack(const std::string& token = tokenA) { return pageMessage("ack", token, 2); }
  // No acknowledgement comes: one packet goes at once, then two full batches, and
  // the window is full.
  void fill() {
    offer(1 + 2 * static_cast<int>(batchLimit));
    ASSERT_EQ(log->sent.size(), 3u);
    ASSERT_EQ(s->pending, ackLimit);
  }
  // The first packet goes at once and two full batches fill the window; then
  // waiting packets (a full batch, or part of one) are in the batch when the
  // device goes away. The page answers one "pcm" at each look, the UI thread
  // drains, and the device answers at the twentieth: everything offered must
  // have gone before it is back.
  void queuedWhenGoneIsSentBeforeReturn(int waiting);
  std::vector<std::uint32_t> sentSequences() {
    std::vector<std::uint32_t> all;
    for (const std::string& t : log->sent)
      for (std::uint32_t n : sequencesIn(t, tokenA)) all.push_back(n);
    return all;
  }
};

TEST_F(served, EachPacketGoesOutThroughTheOutletWithoutWakingTheUIThread) {
  const int wakesBefore = wakes.load();
  log->answerEach = true;
  log->ackText = ack();
  offer(20);
  EXPECT_EQ(log->sent.size(), 20u) << "one text per packet while the page keeps up";
  EXPECT_EQ(sentSequences().size(), 20u);
  EXPECT_EQ(sentSequences().back(), 19u);
  EXPECT_EQ(wakes.load(), wakesBefore) << "a served packet woke the UI thread";
  b.drain();
  EXPECT_TRUE(out.posts.empty()) << "the UI thread posted " << out.posts.size() << " texts";
  EXPECT_EQ(s->pending, 1) << "the last one is not acknowledged until the next offer reads it";
}

TEST_F(served, TheWindowHoldsThreeAndThenOnlyFullBatchesReplacingOneAnother) {
  fill();
  const std::uint32_t firstWaiting = seq;
  offer(2 * static_cast<int>(batchLimit));  // a full batch, then one of newer audio
  EXPECT_EQ(log->sent.size(), 3u) << "something went while the window was full";
  log->queue(ack());
  offer();  // reads the acknowledgement, then sends the full batch
  ASSERT_EQ(log->sent.size(), 4u);
  const std::vector<std::uint32_t> last = sequencesIn(log->sent.back(), tokenA);
  ASSERT_EQ(last.size(), batchLimit);
  EXPECT_GT(last.front(), firstWaiting) << "the older full batch was not replaced";
  for (std::size_t i = 1; i < last.size(); ++i) EXPECT_EQ(last[i], last[i - 1] + 1);
  EXPECT_EQ(s->pending, ackLimit);
  // With one unacknowledged, only full batches go.
  log->queue(ack());
  log->queue(ack());
  offer(static_cast<int>(batchLimit) - 2);  // one is in the batch already
  EXPECT_EQ(log->sent.size(), 4u) << "a part batch went while the page lagged";
  offer();
  EXPECT_EQ(log->sent.size(), 5u);
  EXPECT_EQ(sequencesIn(log->sent.back(), tokenA).size(), batchLimit);
}

TEST_F(served, OnlyAcknowledgementsOfThisSessionFreeThePlace) {
  fill();
  for (const std::string& other : {ack(tokenB), pageMessage("stop", tokenA, 2),
                                   std::string("{\"op\":\"ack\""), std::string(2000, 'x')})
    log->queue(other);
  offer();
  EXPECT_EQ(s->pending, ackLimit) << "a text that is not this session's acknowledgement counted";
  EXPECT_EQ(log->sent.size(), 3u);
  EXPECT_NE(b.activeSession, nullptr) << "a stop on the stream's way must not end the session";
}

TEST_F(served, AnAcknowledgementThatCameTheUIThreadsWayCountsOnTheCaptureSide) {
  fill();
  b.incoming(appURL, ack());
  b.incoming(appURL, ack());
  EXPECT_EQ(s->pending, ackLimit) << "the UI thread touched the capture thread's window";
  offer();
  EXPECT_EQ(s->pending, ackLimit - 2);
}

TEST_F(served, AWindowFullForTheStallLimitEndsTheSessionWithTimeout) {
  fill();
  clock.now += ackStallLimit - 1ms;
  offer();
  EXPECT_EQ(s->state.take(), std::nullopt) << "ended before the limit";
  clock.now += 1ms;
  offer();
  b.drain();
  EXPECT_EQ(out.posts, std::vector<std::string>{"closed:" + tokenA + ":timeout"});
  EXPECT_EQ(b.activeSession, nullptr);
  log->queue(ack());
  offerLate(10);
  EXPECT_EQ(log->sent.size(), 3u) << "a stalled session kept sending";
}

TEST_F(served, APageThatCannotBeReachedEndsTheSessionAndNothingMoreIsTried) {
  offer();
  log->answer = posted::failed;
  log->queue(ack());
  offer();
  ASSERT_EQ(log->sent.size(), 2u);
  offerLate(6);
  EXPECT_EQ(log->sent.size(), 2u) << "sends went on after the page was gone";
  b.drain();
  EXPECT_EQ(out.posts, std::vector<std::string>{"closed:" + tokenA + ":device"});
  EXPECT_EQ(b.activeSession, nullptr);
}

TEST_F(served, ABusyPageLosesTheBatchAndKeepsItsPlace) {
  log->answer = posted::dropped;
  offer();
  EXPECT_EQ(s->pending, 0) << "a dropped text took a place in the window";
  log->answer = posted::sent;
  offer();
  ASSERT_EQ(log->sent.size(), 2u);
  EXPECT_EQ(sequencesIn(log->sent.back(), tokenA), std::vector<std::uint32_t>{1});
}

TEST_F(served, NothingGoesOnceTheSessionHasEnded) {
  offer();
  b.navigationStarting();
  EXPECT_EQ(out.posts, std::vector<std::string>{"closed:" + tokenA + ":cancel"});
  log->queue(ack());
  offerLate(12);
  EXPECT_EQ(log->sent.size(), 1u);
}

// A device that gives its buffers in one wake, goes away, and answers again at
// the look given; the test's clock plays the page and the UI thread at each of
// the run's pauses.
class leavingSource final : public source {
 public:
  int buffers = 0;     // one packet each, before the device goes away
  int backAtLook = 0;  // the look at which it answers again; 0: never
  std::function<void()> onBack;
  int looks = 0;
  openResult open() override {
    if (opens++ == 0) return {2, std::nullopt};
    if (backAtLook == 0 || ++looks < backAtLook) return {0, word::device};
    if (onBack) onBack();
    return {2, std::nullopt};
  }
  bool prepare() override { return true; }
  bool start() override { return true; }
  void stop() override {}
  waitResult wait(std::uint32_t) override {
    return given_ < buffers ? waitResult::signalled : waitResult::failed;
  }
  std::optional<audioBuffer> next() override {
    if (given_ >= buffers) return audioBuffer{};
    ++given_;
    audioBuffer b;
    b.frames = static_cast<std::uint32_t>(blockFrames);
    b.silent = true;
    return b;
  }
  bool release(std::uint32_t) override { return true; }
  void close() override {}
  bool gone() override { return given_ >= buffers; }

 private:
  int opens = 0;
  int given_ = 0;
};

class pageClock final : public captureClock {
 public:
  explicit pageClock(fakeClock& c) : c_(c) {}
  std::function<void()> atPause;
  steadyTime now() noexcept override { return c_.now; }
  void pause(session&, std::chrono::milliseconds d) override {
    c_.now += d;
    if (atPause) atPause();
  }

 private:
  fakeClock& c_;
};

void served::queuedWhenGoneIsSentBeforeReturn(int waiting) {
  const int offered = 1 + 2 * static_cast<int>(batchLimit) + waiting;
  leavingSource src;
  src.buffers = offered;
  src.backAtLook = 20;
  std::size_t sentAtReturn = 0;
  src.onBack = [&] {
    sentAtReturn = log->count();
    b.stop();  // the session ends as the device is back
  };
  pageClock run(clock);
  run.atPause = [&] {
    if (log->count() > 0) log->queue(ack());
    b.drain();
  };
  EXPECT_EQ(capture(*s, 0, src, run), std::nullopt);
  ASSERT_GT(sentAtReturn, 0u) << "the device never came back";
  std::vector<std::uint32_t> before;
  for (std::size_t i = 0; i < sentAtReturn; ++i)
    for (std::uint32_t n : sequencesIn(log->sent[i], tokenA)) before.push_back(n);
  ASSERT_FALSE(before.empty());
  EXPECT_EQ(before.back(), static_cast<std::uint32_t>(offered - 1))
      << "the packets queued when the device went were not all sent before it was back ("
      << sentAtReturn << " texts by then)";
  EXPECT_EQ(before.size(), static_cast<std::size_t>(offered)) << "packets lost on the way";
}

TEST_F(served, AFullBatchQueuedWhenTheDeviceWentIsSentWhileTheRunWaitsForIt) {
  queuedWhenGoneIsSentBeforeReturn(static_cast<int>(batchLimit));
}

TEST_F(served, APartBatchQueuedWhenTheDeviceWentIsSentOnceThePageHasCaughtUp) {
  queuedWhenGoneIsSentBeforeReturn(3);
}

TEST_F(served, APageThatStopsAnsweringWhileTheDeviceIsAwayStillEndsTheSessionWithTimeout) {
  leavingSource src;
  src.buffers = 1 + 3 * static_cast<int>(batchLimit);
  pageClock run(clock);
  int looks = 0;
  run.atPause = [&] {
    ++looks;
    b.drain();
  };
  EXPECT_EQ(capture(*s, 0, src, run), std::nullopt);
  EXPECT_EQ(log->count(), 3u);
  EXPECT_EQ(b.activeSession, nullptr);
  EXPECT_NE(std::find(out.posts.begin(), out.posts.end(), "closed:" + tokenA + ":timeout"),
            out.posts.end())
      << "seen " << out.posts.size() << " posts, the last "
      << (out.posts.empty() ? std::string() : out.posts.back());
  // The stall limit, not the wait for the device, ended it.
  EXPECT_LT(looks, 60) << "the session outlived the stall limit while its device was away";
}

TEST(servedSetUp, WithoutAnOutletTheUIThreadServesAsBefore) {
  fakeShell out;
  controller b{out, countWake};
  b.incoming(appURL, pageMessage("open", tokenA, 2));
  b.consent();
  const std::shared_ptr<session> s = b.activeSession;
  ASSERT_NE(s, nullptr);
  EXPECT_FALSE(s->served());
  ASSERT_TRUE(s->offer(numbered(0)));
  b.drain();
  ASSERT_EQ(out.posts.size(), 1u);
  EXPECT_EQ(sequencesIn(out.posts[0], tokenA), std::vector<std::uint32_t>{0});
}

}  // namespace
}  // namespace tonewick
