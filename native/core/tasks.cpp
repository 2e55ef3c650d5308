#include "tasks.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace tonewick {

void runCapture(std::shared_ptr<session> s, const captureRun& capture) {
  if (const std::optional<word> reason = capture(*s, s->Channel - 1)) s->signal(*reason);
}

void watchArming(std::shared_ptr<session> s, std::chrono::milliseconds limit) {
  if (s->awaitArm(std::chrono::steady_clock::now() + limit) == woke::deadline) {
    s->signal(word::timeout);
  }
}

bool tasks::start(std::function<void()> job) {
  // Threads of sessions that have ended are joined here, so they do not pile up
  // over a long run.
  std::erase_if(running_, [](task& t) {
    if (!t.finished->load(std::memory_order_acquire)) return false;
    t.thread.join();
    return true;
  });
  // Room first: a started thread must never be left without an owner.
  running_.reserve(running_.size() + 1);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  try {
    std::thread thread([job = std::move(job), finished, shared = progress_] {
      job();
      {
        // Under the lock, so a bounded join cannot miss the wake-up.
        const std::lock_guard hold(shared->m);
        finished->store(true, std::memory_order_release);
      }
      shared->cv.notify_all();
    });
    running_.push_back({std::move(thread), std::move(finished)});
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void tasks::joinAll() {
  for (task& t : running_) t.thread.join();
  running_.clear();
}

bool tasks::joinAll(std::chrono::steady_clock::time_point deadline) {
  {
    std::unique_lock hold(progress_->m);
    progress_->cv.wait_until(hold, deadline, [this] {
      return std::all_of(running_.begin(), running_.end(),
                         [](const task& t) { return t.finished->load(std::memory_order_acquire); });
    });
  }
  bool all = true;
  for (task& t : running_) {
    if (t.finished->load(std::memory_order_acquire)) {
      t.thread.join();
    } else {
      // A thread that cannot be joined in time is not waited for any longer.
      t.thread.detach();
      all = false;
    }
  }
  running_.clear();
  return all;
}

}  // namespace tonewick
