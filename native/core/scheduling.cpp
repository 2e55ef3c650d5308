#include "scheduling.h"

#include <algorithm>

namespace tonewick {

std::int64_t realtimePriority(std::optional<std::int64_t> ceiling) noexcept {
  // A ceiling below the lowest real-time priority says nothing usable.
  if (!ceiling || *ceiling < 1) return preferredRealtimePriority;
  return std::min(preferredRealtimePriority, *ceiling);
}

std::int64_t raisedNice(std::optional<std::int64_t> floor) noexcept {
  // Nice levels run from -20 to 19; a floor outside them is not believed.
  if (!floor || *floor < -20 || *floor > 19) return preferredNice;
  return std::max(preferredNice, *floor);
}

std::optional<std::uint64_t> realtimeBudget(std::uint64_t currentHard, std::uint64_t infinity,
                                            std::optional<std::int64_t> serviceMax) noexcept {
  std::uint64_t wanted = realtimeBudgetMicroseconds;
  if (serviceMax && *serviceMax > 0)
    wanted = std::min(wanted, static_cast<std::uint64_t>(*serviceMax));
  if (currentHard != infinity && currentHard <= wanted) return std::nullopt;
  return wanted;
}

scheduling raiseThread(scheduler& s) {
  const std::optional<std::uint64_t> budget =
      realtimeBudget(s.realtimeBudgetLimit(), s.unlimited(), s.maxRealtimeBudget());
  // Without a budget no real time is asked: it would be refused, and it would be
  // unbounded if granted.
  const bool bounded = !budget || s.limitRealtimeBudget(*budget);
  if (bounded && s.askRealtime(realtimePriority(s.maxRealtimePriority())))
    return scheduling::realtime;
  const std::int64_t nice = raisedNice(s.minNice());
  if (s.askHighPriority(nice) || s.setNice(nice)) return scheduling::raised;
  return scheduling::unchanged;
}

scheduling raiseHandOffThread(scheduler& s) {
  const std::int64_t nice = raisedNice(s.minNice());
  if (s.askHighPriority(nice) || s.setNice(nice)) return scheduling::raised;
  return scheduling::unchanged;
}

}  // namespace tonewick
