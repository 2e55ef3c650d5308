// A stream that the capture thread serves through an outlet: the same window,
// batches, drops and stall limit as the UI thread's pump, with the packets and
// their acknowledgements kept off the UI thread. The test plays both threads in
// turn; the thread tests run them at once.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base64_decode.h"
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
