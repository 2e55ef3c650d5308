// The session across threads: the producers' waits end when the session does,
// offer never waits, nothing reported as put is lost, and the watchdog fires only
// when neither arm nor done came first.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base64_decode.h"
#include "fake_shell.h"
#include "session.h"
#include "tasks.h"

namespace tonewick {
namespace {

using namespace fakes;
using namespace std::chrono_literals;

// The packets of one "pcm" text, checked whole against what the producer made.
std::vector<std::uint32_t> sequencesOf(const std::string& post, const std::string& token) {
  const std::string head = "pcm:" + token + ":";
  EXPECT_EQ(post.substr(0, head.size()), head);
  const auto batch = test::unbase64(std::string_view(post).substr(head.size()));
  if (!batch) {
    ADD_FAILURE() << "not Base64: " << post;
    return {};
  }
  EXPECT_EQ(batch->size() % 260, 0u);
  EXPECT_LE(batch->size(), 1560u);
  std::vector<std::uint32_t> seqs;
  for (std::size_t at = 0; at + 260 <= batch->size(); at += 260) {
    const std::uint32_t seq = sequenceOf(&(*batch)[at]);
    const packet expected = numbered(seq);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), batch->begin() + at)) << seq;
    seqs.push_back(seq);
  }
  return seqs;
}

class threads : public ::testing::Test {
 protected:
  fakeShell out;
  controller b{out, countWake};
  std::shared_ptr<session> s;

  void SetUp() override {
    b.incoming(appURL, pageMessage("open", tokenA, 2));
    s = b.activeSession;
    ASSERT_NE(s, nullptr);
  }
  void fromApp(std::string_view op) { b.incoming(appURL, pageMessage(op, tokenA, 2)); }
};

TEST_F(threads, ASignalWaitingOnAFullStateQueueReturnsWhenTheSessionStops) {
  ASSERT_TRUE(s->signal(word::ready));
  ASSERT_TRUE(s->signal(word::device));
  const int before = wakes.load();
  std::atomic<bool> returned{false};
  bool queued = true;
  std::thread producer([&] {
    queued = s->signal(word::timeout);
    returned.store(true);
  });
  // The queue is full and done not set: it cannot have returned yet, however long
  // this takes. The pause only gives it the chance to reach its wait.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(returned.load());
  b.stop();
  producer.join();
  EXPECT_FALSE(queued);
  EXPECT_EQ(wakes.load(), before);
}

TEST_F(threads, ASignalWaitingOnAFullStateQueueGoesInWhenRoomIsMade) {
  ASSERT_TRUE(s->signal(word::ready));
  ASSERT_TRUE(s->signal(word::ready));
  bool queued = false;
  std::thread producer([&] { queued = s->signal(word::device); });
  b.drain();  // takes one word, making room
  producer.join();
  EXPECT_TRUE(queued);
  b.drain();
  b.drain();
  EXPECT_EQ(out.posts, (std::vector<std::string>{"ready:" + tokenA + ":", "ready:" + tokenA + ":",
                                                 "closed:" + tokenA + ":device"}));
  EXPECT_EQ(b.activeSession, nullptr);
}

TEST_F(threads, OfferNeverWaitsAndDropsWhatDoesNotFit) {
  const int before = wakes.load();
  int put = 0;
  std::thread producer([&] {
    for (std::uint32_t i = 0; i < 1000; ++i) put += s->offer(numbered(i)) ? 1 : 0;
  });
  producer.join();  // returns although nobody takes
  EXPECT_EQ(put, 6);
  EXPECT_EQ(wakes.load() - before, 1);  // nobody drained: one wake owed for all

  packet p;
  for (std::uint32_t i = 0; i < 6; ++i) {
    ASSERT_TRUE(s->data.take(p));
    EXPECT_EQ(sequenceOf(p.data()), i);  // the newest were dropped, not the oldest
  }
  EXPECT_FALSE(s->data.take(p));
}

TEST_F(threads, NothingReportedAsPutIsLostAndOrderIsKept) {
  constexpr std::uint32_t total = 50000;
  std::vector<std::uint32_t> put;
  put.reserve(total);
  std::atomic<bool> finished{false};
  std::thread producer([&] {
    for (std::uint32_t i = 0; i < total; ++i) {
      if (s->offer(numbered(i))) {
        put.push_back(i);
      } else {
        std::this_thread::yield();
      }
    }
    finished.store(true, std::memory_order_release);
  });

  std::vector<std::uint32_t> got;
  std::size_t read = 0;
  for (;;) {
    const bool last = finished.load(std::memory_order_acquire);
    b.drain();
    // Each answer may send the batch that was forming, so every new post is read.
    bool any = false;
    while (read < out.posts.size()) {
      for (std::uint32_t seq : sequencesOf(out.posts[read++], tokenA)) got.push_back(seq);
      fromApp("ack");
      any = true;
    }
    if (!any && last) break;  // the producer had finished and nothing is left
  }
  producer.join();

  EXPECT_EQ(s->pending, 0);
  EXPECT_GT(put.size(), 6u);
  EXPECT_EQ(got, put);
}

// --- The arming watchdog -----------------------------------------------------

TEST_F(threads, TheWatchdogStaysQuietWhenArmCameFirst) {
  fromApp("start");
  const int before = wakes.load();
  std::thread watchdog(watchArming, s, 0ms);  // the limit has passed, but arm is set
  watchdog.join();
  EXPECT_EQ(s->state.take(), std::nullopt);
  EXPECT_EQ(wakes.load(), before);
  EXPECT_EQ(b.activeSession, s);
}

TEST_F(threads, TheWatchdogStaysQuietWhenDoneCameFirst) {
  b.stop();
  const int before = wakes.load();
  std::thread watchdog(watchArming, s, 0ms);
  watchdog.join();
  EXPECT_EQ(wakes.load(), before);
  EXPECT_EQ(s->awaitArm(std::chrono::steady_clock::now()), woke::done);
}

TEST_F(threads, TheWatchdogReturnsWhenArmedOrStoppedWhileItWaits) {
  for (const char* op : {"start", "stop"}) {
    SCOPED_TRACE(op);
    b.stop();
    b.incoming(appURL, pageMessage("open", tokenB));
    const auto next = b.activeSession;
    ASSERT_NE(next, s);
    const int before = wakes.load();
    std::thread watchdog(watchArming, next, armingLimit);
    b.incoming(appURL, pageMessage(op, tokenB));
    watchdog.join();  // long before its 30 seconds
    EXPECT_EQ(wakes.load(), before);
    EXPECT_EQ(next->state.take(), std::nullopt);
    b.stop();
  }
}

TEST_F(threads, TheWatchdogSignalsTimeoutWhenNothingCame) {
  const int before = wakes.load();
  std::thread watchdog(watchArming, s, 20ms);
  watchdog.join();
  EXPECT_EQ(wakes.load() - before, 1);
  b.drain();
  EXPECT_EQ(out.posts, std::vector<std::string>{"closed:" + tokenA + ":timeout"});
  EXPECT_EQ(b.activeSession, nullptr);
  EXPECT_TRUE(s->done.isSet());
}

TEST_F(threads, DoneWinsATieWithArm) {
  fromApp("start");
  fromApp("stop");
  EXPECT_EQ(s->awaitArm(), woke::done);
  EXPECT_EQ(s->awaitArm(std::chrono::steady_clock::now() + 1h), woke::done);
}

// --- The capture task --------------------------------------------------------

TEST_F(threads, ACaptureReasonReachesThePageAsClosed) {
  std::int64_t asked = -1;
  const captureRun failing = [&](session&, std::int64_t channel) {
    asked = channel;
    return std::optional<word>(word::channel);
  };
  std::thread task(runCapture, s, failing);
  task.join();
  EXPECT_EQ(asked, 1);  // counted from 0
  b.drain();
  EXPECT_EQ(out.posts, std::vector<std::string>{"closed:" + tokenA + ":channel"});
  EXPECT_EQ(b.activeSession, nullptr);
}

TEST_F(threads, ACaptureThatEndsWithTheSessionQueuesNothing) {
  const int before = wakes.load();
  const captureRun quiet = [](session&, std::int64_t) { return std::optional<word>(); };
  std::thread task(runCapture, s, quiet);
  task.join();
  EXPECT_EQ(wakes.load(), before);
  EXPECT_EQ(s->state.take(), std::nullopt);
}

// A shell that starts the real tasks, with a capture run that streams numbered
// packets once armed until the session ends.
struct taskShell : fakeShell {
  tasks running;
  bool startTasks(std::shared_ptr<session> s) override {
    const captureRun capture = [](session& cs, std::int64_t) {
      if (!cs.signal(word::ready) || cs.awaitArm() == woke::done) return std::optional<word>();
      for (std::uint32_t seq = 0; !cs.stopped(); ++seq) {
        if (!cs.offer(numbered(seq))) std::this_thread::yield();
      }
      return std::optional<word>();
    };
    return running.start([s, capture] { runCapture(s, capture); }) &&
           running.start([s] { watchArming(s); });
  }
};

TEST(consented, StreamsUntilThePageStops) {
  taskShell out;
  controller b{out, countWake};
  b.incoming(appURL, pageMessage("open", tokenA, 2));
  const auto s = b.activeSession;
  b.consent();
  ASSERT_EQ(out.running.size(), 2u);

  while (out.posts.empty()) b.drain();
  EXPECT_EQ(out.posts[0], "ready:" + tokenA + ":");
  b.incoming(appURL, pageMessage("start", tokenA, 2));

  std::vector<std::uint32_t> got;
  std::size_t read = 1;
  while (got.size() < 600) {
    b.drain();
    // Each "ack" may send the next batch at once, so with a fast producer the
    // posts never run out: the count is checked on every one.
    while (read < out.posts.size() && got.size() < 600) {
      for (std::uint32_t seq : sequencesOf(out.posts[read++], tokenA)) got.push_back(seq);
      b.incoming(appURL, pageMessage("ack", tokenA, 2));
    }
  }
  b.incoming(appURL, pageMessage("stop", tokenA, 2));
  out.running.joinAll();  // both tasks return once the session has ended

  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0], 0u);
  for (std::size_t i = 1; i < got.size(); ++i) ASSERT_LT(got[i - 1], got[i]);
  const std::size_t sent = out.posts.size();
  b.drain();
  EXPECT_EQ(out.posts.size(), sent);
  EXPECT_EQ(s.use_count(), 1);  // the tasks let go of it
}

}  // namespace
}  // namespace tonewick
