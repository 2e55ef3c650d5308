// The two tasks a consented session runs (capture and the arming watchdog), and
// the owner of their threads. Each function says which thread runs it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "session.h"

namespace tonewick {

// How long the page has to arm a session after the user said Yes.
inline constexpr std::chrono::milliseconds armingLimit = std::chrono::seconds(30);

// How long the end of the process waits for the session's tasks once its window
// has gone (well within the 5 seconds a windowless process may linger on
// Windows, and within libpulse's own 5-second limits); a task still running then
// is left behind by ending the process at once.
inline constexpr std::chrono::milliseconds exitLimit = std::chrono::seconds(3);

// The capture run: the session and its channel counted from 0; gives a reason
// word, or nothing when the session ended. Runs on the capture task's thread.
using captureRun = std::function<std::optional<word>(session&, std::int64_t)>;

// Capture task body (its own thread): runs capture and queues its reason word.
void runCapture(std::shared_ptr<session> s, const captureRun& capture);

// Watchdog task body (its own thread, only waits): "timeout" when neither arm nor
// done comes within limit.
void watchArming(std::shared_ptr<session> s, std::chrono::milliseconds limit = armingLimit);

// UI thread only (the jobs run on threads of their own): starts tasks and joins
// them, those that have finished at each start and all of them at the end.
class tasks {
 public:
  tasks() = default;
  tasks(const tasks&) = delete;
  tasks& operator=(const tasks&) = delete;
  ~tasks() { joinAll(); }

  // Runs job on a new thread; false when no thread could be made.
  bool start(std::function<void()> job);
  // Waits until every task has returned.
  void joinAll();
  // Waits until every task has returned or deadline has passed, whichever comes
  // first; true when all had returned. The tasks still running are let go of:
  // they go on alone, holding what their jobs captured (a session through its
  // shared_ptr), and touch nothing of this object. Whatever else a job still
  // uses must outlive it: the Windows program ends the process at once instead.
  bool joinAll(std::chrono::steady_clock::time_point deadline);
  // Tasks started and not yet joined.
  std::size_t size() const noexcept { return running_.size(); }

 private:
  // Shared with every task's thread, so a task let go of may still say it is done.
  struct progress {
    std::mutex m;
    std::condition_variable cv;
  };
  struct task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  std::shared_ptr<progress> progress_ = std::make_shared<progress>();
  std::vector<task> running_;
};

}  // namespace tonewick
