// A stream the capture thread serves, with the UI thread ending the session
// every way it ends while the capture thread writes: the page's "stop", a
// navigation, the web process's failure, the page's way gone under the writer,
// and the program's end. Under ThreadSanitizer this shows that nothing but the
// session's signals, queues and the acknowledgements handed across is shared.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base64_decode.h"
#include "fake_shell.h"
#include "stream.h"

namespace tonewick {
namespace {

using namespace fakes;
using namespace std::chrono_literals;

// A shell that starts the real tasks, with a capture run that streams numbered
// packets once armed until the session ends, and gives each session an outlet.
struct servingShell : fakeShell {
  tasks running;
  bool startTasks(std::shared_ptr<session> s) override {
    const captureRun capture = [](session& cs, std::int64_t) {
      if (!cs.signal(word::ready) || cs.awaitArm() == woke::done) return std::optional<word>();
      for (std::uint32_t seq = 0; !cs.stopped(); ++seq) {
        cs.offer(numbered(seq));
        // About a device's pace, so that the UI thread's calls meet the writes.
        if (seq % 8 == 0) std::this_thread::sleep_for(50us);
      }
      return std::optional<word>();
    };
    return running.start([s, capture] { runCapture(s, capture); }) &&
           running.start([s] { watchArming(s); });
  }
};

// Waits with a generous limit; false when it did not come.
bool eventually(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(200us);
  }
  return true;
}

// Every text sent is one "pcm" of the session, and their packets rise.
void expectOneRisingStream(outletLog& log) {
  const std::lock_guard hold(log.m);
  const std::string head = "pcm:" + tokenA + ":";
  std::int64_t last = -1;
  for (const std::string& t : log.sent) {
    ASSERT_TRUE(t.starts_with(head)) << t.substr(0, 60);
    const auto bytes = test::unbase64(std::string_view(t).substr(head.size()));
    ASSERT_TRUE(bytes && !bytes->empty() && bytes->size() % sizeof(packet) == 0);
    for (std::size_t at = 0; at < bytes->size(); at += sizeof(packet)) {
      const std::int64_t seq = sequenceOf(bytes->data() + at);
      ASSERT_GT(seq, last);
      last = seq;
    }
  }
}

enum class ending { pageStop, navigation, processFailed, wayGone, programEnd };

class endings : public ::testing::TestWithParam<ending> {};

TEST_P(endings, TheCaptureThreadWritesUntilTheEndAndLetsGo) {
  for (int round = 0; round < 8; ++round) {
    auto log = std::make_shared<outletLog>();
    log->answerEach = round % 2 == 0;  // else the acknowledgements come the UI's way
    log->ackText = pageMessage("ack", tokenA, 2);
    std::weak_ptr<session> left;
    std::size_t sentAtEnd = 0;
    {
      servingShell out;
      out.outletFor = log;
      controller b{out, countWake};
      b.incoming(appURL, pageMessage("open", tokenA, 2));
      b.consent();
      const std::shared_ptr<session> s = b.activeSession;
      ASSERT_NE(s, nullptr);
      ASSERT_TRUE(s->served());
      left = s;
      ASSERT_TRUE(eventually([&] {
        b.drain();
        return !out.posts.empty();
      })) << "no ready";
      ASSERT_EQ(out.posts[0], "ready:" + tokenA + ":");
      b.incoming(appURL, pageMessage("start", tokenA, 2));

      // Streaming, with the UI thread's own work going on beside it.
      std::size_t answered = 0;
      ASSERT_TRUE(eventually([&] {
        if (!log->answerEach)
          for (const std::size_t n = log->count(); answered < n; ++answered)
            b.incoming(appURL, pageMessage("ack", tokenA, 2));
        b.drain();
        return log->count() > 40;
      })) << "the stream stalled at "
          << log->count() << " texts";

      switch (GetParam()) {
        case ending::pageStop:
          b.incoming(appURL, pageMessage("stop", tokenA, 2));
          break;
        case ending::navigation:
          b.navigationStarting();
          break;
        case ending::processFailed:
          b.processFailed();
          break;
        case ending::wayGone: {
          {
            const std::lock_guard hold(log->m);
            log->answer = posted::failed;
          }
          // The capture thread queues "device" at its next send; the UI thread ends
          // the session. The page's acknowledgements go on meanwhile, so that the
          // next send comes (with the window full, none would, and the stall rule
          // would end the session with "timeout" instead).
          ASSERT_TRUE(eventually([&] {
            if (!log->answerEach)
              for (const std::size_t n = log->count(); answered < n; ++answered)
                b.incoming(appURL, pageMessage("ack", tokenA, 2));
            b.drain();
            return b.activeSession == nullptr;
          })) << "a page gone did not end the session";
          EXPECT_EQ(out.posts.back(), "closed:" + tokenA + ":device");
          break;
        }
        case ending::programEnd:
          // As the program's end does: the session stops, then the tasks are joined
          // as the shell goes, the controller with it.
          b.stop();
          break;
      }
      EXPECT_EQ(b.activeSession, nullptr);
      out.running.joinAll();
      sentAtEnd = log->count();
      b.drain();
      EXPECT_EQ(log->count(), sentAtEnd) << "sent after the tasks returned";
    }
    EXPECT_TRUE(left.expired()) << "the session outlived its holders";
    EXPECT_GT(sentAtEnd, 40u);
    expectOneRisingStream(*log);
  }
}

INSTANTIATE_TEST_SUITE_P(served, endings,
                         ::testing::Values(ending::pageStop, ending::navigation,
                                           ending::processFailed, ending::wayGone,
                                           ending::programEnd),
                         [](const ::testing::TestParamInfo<ending>& named) {
                           switch (named.param) {
                             case ending::pageStop:
                               return "PageStop";
                             case ending::navigation:
                               return "Navigation";
                             case ending::processFailed:
                               return "WebProcessFailed";
                             case ending::wayGone:
                               return "WayGone";
                             case ending::programEnd:
                               return "ProgramEnd";
                           }
                           return "Other";
                         });

}  // namespace
}  // namespace tonewick
