// What the capture thread asks of the system's scheduler, and in which order, so
// that a busy machine does not delay the device's buffers: the values asked for
// and the fall-back from real-time scheduling to a raised priority. The platform
// layers only make the calls (Linux: RealtimeKit and setpriority; Windows: the
// multimedia class scheduler). A refusal is never an error: capture runs as it
// would have. Capture thread only, but for the constants and the pure functions.
#pragma once

#include <cstdint>
#include <optional>

namespace tonewick {

// The real-time priority asked for (SCHED_RR). Within RealtimeKit's default
// ceiling (20), and above a desktop sound server's own threads (5 by default), so
// that the hand-off from the server is taken at once.
inline constexpr std::int64_t preferredRealtimePriority = 10;
// The nice level asked for when real time is refused: well above ordinary
// programs, and within RealtimeKit's default floor (-15).
inline constexpr std::int64_t preferredNice = -11;
// The most processor time, in microseconds, a real-time thread of the program may
// take without blocking (RLIMIT_RTTIME): a thread that runs away past it is
// stopped by the system instead of freezing the machine. The capture thread
// blocks every block (2.7 ms); RealtimeKit asks for a limit of at most 200 ms.
inline constexpr std::uint64_t realtimeBudgetMicroseconds = 200000;
// The multimedia class scheduler's task of the Windows capture thread.
inline constexpr char16_t mmcssTaskName[] = u"Pro Audio";

// The priority to ask for, given the service's ceiling when it told it.
std::int64_t realtimePriority(std::optional<std::int64_t> ceiling) noexcept;
// The nice level to ask for, given the service's floor when it told it.
std::int64_t raisedNice(std::optional<std::int64_t> floor) noexcept;
// The RLIMIT_RTTIME to set (soft and hard alike) given the current hard limit
// and the service's largest accepted value when it told it; nothing when the
// current limit is already as tight (it is kept: a hard limit cannot be raised).
// infinity is the system's "no limit" value.
std::optional<std::uint64_t> realtimeBudget(std::uint64_t currentHard, std::uint64_t infinity,
                                            std::optional<std::int64_t> serviceMax) noexcept;

// How far the thread got.
enum class scheduling { realtime, raised, unchanged };

// The calls of one platform's scheduler, for the thread it was made for. Each
// gives true when the system granted what was asked. One thread at a time.
class scheduler {
 public:
  virtual ~scheduler() = default;
  // What the service says of its limits, when it says (RealtimeKit's properties).
  virtual std::optional<std::int64_t> maxRealtimePriority() = 0;
  virtual std::optional<std::int64_t> minNice() = 0;
  virtual std::optional<std::int64_t> maxRealtimeBudget() = 0;
  // The process's current hard RLIMIT_RTTIME and the value that means no limit.
  virtual std::uint64_t realtimeBudgetLimit() = 0;
  virtual std::uint64_t unlimited() = 0;
  // Sets RLIMIT_RTTIME, soft and hard, to microseconds.
  virtual bool limitRealtimeBudget(std::uint64_t microseconds) = 0;
  // Real-time scheduling at priority through the service (MakeThreadRealtime).
  virtual bool askRealtime(std::int64_t priority) = 0;
  // A raised priority through the service (MakeThreadHighPriority).
  virtual bool askHighPriority(std::int64_t nice) = 0;
  // A raised priority by the thread itself (setpriority), where that is allowed.
  virtual bool setNice(std::int64_t nice) = 0;
};

// Raises the calling thread as far as the system allows: the budget first (the
// service refuses a process without one, and a real-time thread must not run
// unbounded), then real time, else a raised priority through the service, else
// one set by the thread itself. Capture thread only.
scheduling raiseThread(scheduler& s);

// Raises a thread that hands each block on after the capture thread (the
// window's thread, and on Linux the page's): a raised priority only, through the
// service, else set directly. Never real time: these threads also run the window
// and the page, whose work has no bound. Any thread.
scheduling raiseHandOffThread(scheduler& s);

}  // namespace tonewick
