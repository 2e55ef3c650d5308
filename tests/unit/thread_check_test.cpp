// Debug builds stop the program when the controller or an end of the packet
// ring is used from a second thread; the thread that first used it may go on.
#include <gtest/gtest.h>

#include <thread>

#include "fake_shell.h"

namespace tonewick {
namespace {

using namespace fakes;

#ifdef NDEBUG
// A macro rather than a helper function, because GTEST_SKIP returns only from the function it
// stands in.
#define SKIP_IN_RELEASE() GTEST_SKIP() << "the thread checks exist in debug builds only"
#else
#define SKIP_IN_RELEASE() (void)0
#endif

class ThreadCheck : public ::testing::Test {
 protected:
  // The "threadsafe" style runs each death statement in a freshly started copy of the test
  // program, not a bare fork, which suits statements that start threads.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ThreadCheck, TheControllerStopsWhenASecondThreadCallsIt) {
  SKIP_IN_RELEASE();
  // incoming() makes this thread the controller's owner, so drain() on the other thread must die
  // although it is a different method.
  EXPECT_DEATH(
      {
        fakeShell out;
        controller c(out, countWake);
        c.incoming(appURL, pageMessage("open", tokenA));
        std::thread other([&] { c.drain(); });
        other.join();
      },
      "controller used from a second thread");
}

TEST_F(ThreadCheck, EachEndOfTheRingKeepsToOneThread) {
  SKIP_IN_RELEASE();
  const packet p{};
  EXPECT_DEATH(
      {
        packetRing ring;
        ring.put(p);
        std::thread other([&] { ring.put(p); });
        other.join();
      },
      "packetRing::put called from a second thread");
  // The ring is empty here: even a take that finds nothing claims the reading end for its thread.
  EXPECT_DEATH(
      {
        packetRing ring;
        packet out;
        ring.take(out);
        std::thread other([&] { ring.take(out); });
        other.join();
      },
      "packetRing::take called from a second thread");
}

TEST_F(ThreadCheck, OneThreadPerEndAndOneForTheControllerGoOn) {
  fakeShell out;
  controller c{out, countWake};
  c.incoming(appURL, pageMessage("open", tokenA));
  ASSERT_NE(c.activeSession, nullptr);
  // The reference points into the session, so the producer is joined before stop().
  packetRing& ring = c.activeSession->data;
  std::thread producer([&] {
    for (std::uint32_t seq = 0; seq < 3; ++seq) ring.put(numbered(seq));
  });
  producer.join();
  c.drain();
  c.stop();
  // Packets 0, 1 and 2 leave in one "pcm" message, and stop() posts nothing more.
  ASSERT_EQ(out.posts.size(), 1u);
  EXPECT_TRUE(out.posts[0].starts_with("pcm:" + tokenA + ":"));
}

}  // namespace
}  // namespace tonewick
