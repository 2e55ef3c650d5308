// The owner of a session's task threads: a bounded join gives up on a capture
// task whose device never returns from Stop, lets it go on alone, and the task
// later ends without touching anything of its former owner.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>

#include "sim_device.h"
#include "tasks.h"

namespace tonewick {
namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

message openMessage() {
  return {op::open, std::string(32, 'a'), "en", 1, ""};
}

// A door a thread waits at until the test opens it; shared, so a thread that is
// let go of may still hold it after the test has moved on.
struct door {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  bool reached = false;
  bool passed = false;

  void wait() {
    std::unique_lock hold(m);
    reached = true;
    cv.notify_all();
    cv.wait(hold, [this] { return open; });
  }
  void pass() {
    const std::lock_guard hold(m);
    passed = true;
    cv.notify_all();
  }
  void letThrough() {
    const std::lock_guard hold(m);
    open = true;
    cv.notify_all();
  }
  // Waits, with a generous limit, until pred holds; gives whether it did.
  template <class Pred>
  bool until(Pred pred) {
    std::unique_lock hold(m);
    return cv.wait_for(hold, 60s, [&] { return pred(*this); });
  }
};

// The capture task's body on a simulated device whose Stop does not return until
// the door opens: the run ends the session (its script is empty), then stops.
void stuckCapture(const std::shared_ptr<session>& s, const std::shared_ptr<door>& d) {
  runCapture(s, [d](session& cs, std::int64_t channel) {
    test::simDevice dev(cs);
    dev.onCall = [&d](std::string_view name) {
      if (name == "Stop") d->wait();
    };
    return captureOn(cs, channel, dev);
  });
  d->pass();
}

TEST(Tasks, ABoundedJoinLetsGoOfACaptureStuckInStop) {
  auto s = std::make_shared<session>(openMessage(), waker{});
  s->arm.set();
  auto d = std::make_shared<door>();
  auto running = std::make_unique<tasks>();
  ASSERT_TRUE(running->start([s, d] { stuckCapture(s, d); }));
  ASSERT_TRUE(running->start([s] { watchArming(s); }));
  ASSERT_TRUE(d->until([](const door& x) { return x.reached; })) << "Stop was never called";
  s->done.set();  // as the window's end does

  const auto limit = 300ms;
  const auto begun = steady::now();
  const bool all = running->joinAll(begun + limit);
  const auto waited = steady::now() - begun;
  std::cout << "bounded join gave up after "
            << std::chrono::duration<double, std::milli>(waited).count() << " ms (limit "
            << limit.count() << " ms)\n";
  EXPECT_FALSE(all) << "the stuck task was reported as joined";
  EXPECT_GE(waited, limit) << "gave up before the limit";
  EXPECT_EQ(running->size(), 0u);
  EXPECT_GE(s.use_count(), 2) << "the stuck task still holds its session";

  // The owner goes first; the task it let go of then returns from Stop and ends,
  // which the sanitizers watch for any use of the owner's memory.
  running.reset();
  d->letThrough();
  ASSERT_TRUE(d->until([](const door& x) { return x.passed; })) << "the task never ended";
  // "ready" from before the end, and nothing the run gave after it.
  EXPECT_EQ(s->state.take(), std::optional<word>(word::ready));
  EXPECT_EQ(s->state.take(), std::nullopt) << "nothing is queued for a session that ended";
}

TEST(Tasks, ABoundedJoinJoinsTasksThatReturnInTime) {
  auto s = std::make_shared<session>(openMessage(), waker{});
  tasks running;
  auto d = std::make_shared<door>();
  ASSERT_TRUE(running.start([s] { watchArming(s); }));
  ASSERT_TRUE(running.start([d] { d->wait(); }));
  ASSERT_TRUE(d->until([](const door& x) { return x.reached; }));
  // Both return while the join waits: the session ends, then the door opens.
  std::thread ender([s, d] {
    std::this_thread::sleep_for(20ms);
    s->done.set();
    d->letThrough();
  });
  EXPECT_TRUE(running.joinAll(steady::now() + 60s));
  ender.join();
  EXPECT_EQ(running.size(), 0u);
  EXPECT_EQ(s.use_count(), 1) << "a joined task let go of its session";
}

TEST(Tasks, ABoundedJoinWithNoTasksIsDoneAtOnce) {
  tasks running;
  EXPECT_TRUE(running.joinAll(steady::now()));
}

}  // namespace
}  // namespace tonewick
