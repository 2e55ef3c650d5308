// The capture thread's scheduling request: the values asked for within what the
// service allows, and the order of the fall-backs, on a scheduler that records.
#include "scheduling.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tonewick {
namespace {

// All 64 bits set. The recorder returns it both as its default hard limit and from unlimited(), so
// a recorder left alone reports a process with no limit at all.
constexpr std::uint64_t infinity = ~std::uint64_t{0};

TEST(Realtime, PriorityStaysWithinTheServiceCeiling) {
  struct row {
    std::optional<std::int64_t> ceiling;
    std::int64_t asked;
  };
  // A ceiling lowers the request only when it is positive and below the preferred priority: 4
  // gives 4, while 20 and 99 leave the preference as it is. Zero and negative ceilings count as no
  // answer and are not clamped to.
  const row rows[] = {{std::nullopt, preferredRealtimePriority},
                      {20, preferredRealtimePriority},
                      {99, preferredRealtimePriority},
                      {4, 4},
                      {1, 1},
                      {0, preferredRealtimePriority},
                      {-3, preferredRealtimePriority}};
  for (const row& r : rows)
    EXPECT_EQ(realtimePriority(r.ceiling), r.asked) << r.ceiling.value_or(-99);
  // The rows name the constant, not a number, so these two bounds are what hold the number itself
  // to 1 through 20.
  EXPECT_GE(preferredRealtimePriority, 1);
  EXPECT_LE(preferredRealtimePriority, 20);  // RealtimeKit's default ceiling
}

TEST(Realtime, NiceStaysAboveTheServiceFloor) {
  struct row {
    std::optional<std::int64_t> floor;
    std::int64_t asked;
  };
  // A lower nice value is a stronger priority, so the floor limits the request from below: with -5
  // the request is -5, and with 0 it is 0. Floors outside the nice range of -20 to 19, here -21
  // and 20, are ignored in favour of the preference.
  const row rows[] = {
      {std::nullopt, preferredNice}, {-15, preferredNice}, {-20, preferredNice}, {-5, -5}, {0, 0},
      {-21, preferredNice},          {20, preferredNice}};
  for (const row& r : rows) EXPECT_EQ(raisedNice(r.floor), r.asked) << r.floor.value_or(-99);
  EXPECT_GE(preferredNice, -15);  // RealtimeKit's default floor
  EXPECT_LT(preferredNice, 0);
}

TEST(Realtime, BudgetIsTightenedNeverLoosened) {
  struct row {
    std::uint64_t hard;
    std::optional<std::int64_t> serviceMax;
    std::optional<std::uint64_t> set;
  };
  // An empty set means the limit is left alone. With a hard limit of 60000 and a service maximum
  // of 50000 the result is 50000; a hard limit of 10000 is already tighter, so nothing is set. A
  // service maximum of 0 counts as no answer.
  const row rows[] = {
      {infinity, std::nullopt, realtimeBudgetMicroseconds},
      {infinity, 200000, 200000},
      {infinity, 50000, 50000},  // a stricter service
      {infinity, 0, realtimeBudgetMicroseconds},
      {1000000, std::nullopt, realtimeBudgetMicroseconds},
      {realtimeBudgetMicroseconds, std::nullopt, std::nullopt},  // already so
      {10000, std::nullopt, std::nullopt},                       // tighter: kept
      {60000, 50000, 50000},
  };
  for (const row& r : rows) {
    EXPECT_EQ(realtimeBudget(r.hard, infinity, r.serviceMax), r.set)
        << r.hard << " " << r.serviceMax.value_or(-1);
  }
  EXPECT_LE(realtimeBudgetMicroseconds, 200000u);  // RealtimeKit's largest
}

// Grants what it is told to and records every call in order.
class recorder final : public scheduler {
 public:
  // Left empty, these act as a service that states no limits. With the flags below true by
  // default, a test sets only what it wants to differ.
  std::optional<std::int64_t> ceiling, floor, serviceBudget;
  std::uint64_t hard = infinity;
  bool budgetOk = true, realtimeOk = true, highOk = true, niceOk = true;
  // Each entry holds the request and its value, so one comparison of the whole list checks order,
  // numbers and that nothing further was asked.
  std::vector<std::string> calls;

  // The five queries add nothing to calls, so expected lists do not depend on how often or in what
  // order the limits are read.
  std::optional<std::int64_t> maxRealtimePriority() override { return ceiling; }
  std::optional<std::int64_t> minNice() override { return floor; }
  std::optional<std::int64_t> maxRealtimeBudget() override { return serviceBudget; }
  std::uint64_t realtimeBudgetLimit() override { return hard; }
  std::uint64_t unlimited() override { return infinity; }
  bool limitRealtimeBudget(std::uint64_t us) override {
    // The entry is made before the answer is given, so refused requests show up too.
    calls.push_back("budget " + std::to_string(us));
    return budgetOk;
  }
  bool askRealtime(std::int64_t p) override {
    calls.push_back("realtime " + std::to_string(p));
    return realtimeOk;
  }
  bool askHighPriority(std::int64_t n) override {
    calls.push_back("high " + std::to_string(n));
    return highOk;
  }
  bool setNice(std::int64_t n) override {
    calls.push_back("nice " + std::to_string(n));
    return niceOk;
  }
};

TEST(Realtime, FallsBackInOrderAndARefusalIsNoError) {
  const std::string budget = "budget " + std::to_string(realtimeBudgetMicroseconds);
  const std::string rt = "realtime " + std::to_string(preferredRealtimePriority);
  const std::string high = "high " + std::to_string(preferredNice);
  const std::string nice = "nice " + std::to_string(preferredNice);
  struct row {
    const char* name;
    bool budgetOk, realtimeOk, highOk, niceOk;
    scheduling result;
    std::vector<std::string> calls;
  };
  // Both fall-backs end in raised, so the result alone cannot tell them apart; the call list shows
  // that nice is tried only after high was refused.
  const row rows[] = {
      {"granted", true, true, true, true, scheduling::realtime, {budget, rt}},
      {"real time refused", true, false, true, true, scheduling::raised, {budget, rt, high}},
      {"service absent", true, false, false, true, scheduling::raised, {budget, rt, high, nice}},
      {"all refused", true, false, false, false, scheduling::unchanged, {budget, rt, high, nice}},
      // No real time without a budget: straight to the raised priority.
      {"no budget", false, true, true, true, scheduling::raised, {budget, high}},
  };
  for (const row& r : rows) {
    // A new recorder for each row, because calls accumulates.
    recorder s;
    s.budgetOk = r.budgetOk;
    s.realtimeOk = r.realtimeOk;
    s.highOk = r.highOk;
    s.niceOk = r.niceOk;
    EXPECT_EQ(raiseThread(s), r.result) << r.name;
    EXPECT_EQ(s.calls, r.calls) << r.name;
  }
}

TEST(Realtime, AsksWithinWhatTheServiceSays) {
  recorder s;
  s.ceiling = 3;
  s.floor = -4;
  // With no hard limit, the service's 100000 becomes the budget. Real time at 3 and high priority
  // at -4 are refused in turn, and the nice request at -4 is granted, hence raised.
  s.serviceBudget = 100000;
  s.realtimeOk = false;
  s.highOk = false;
  EXPECT_EQ(raiseThread(s), scheduling::raised);
  EXPECT_EQ(s.calls,
            (std::vector<std::string>{"budget 100000", "realtime 3", "high -4", "nice -4"}));
}

TEST(Realtime, KeepsATighterBudgetAndStillAsks) {
  recorder s;
  // This limit is already tight enough, so no budget request is expected. Having nothing to set
  // must not be taken for a failed budget, which would skip real time.
  s.hard = 50000;
  EXPECT_EQ(raiseThread(s), scheduling::realtime);
  EXPECT_EQ(s.calls,
            (std::vector<std::string>{"realtime " + std::to_string(preferredRealtimePriority)}));
}

// The threads after the capture thread never ask for real time nor touch the
// process's budget, however much the service would grant.
TEST(Realtime, HandOffThreadIsRaisedNeverRealtime) {
  const std::string high = "high " + std::to_string(preferredNice);
  const std::string nice = "nice " + std::to_string(preferredNice);
  struct row {
    const char* name;
    bool highOk, niceOk;
    scheduling result;
    std::vector<std::string> calls;
  };
  // The recorders keep realtimeOk and budgetOk true, so a stray budget or real-time request would
  // be granted and appear as an extra entry, failing the list comparison.
  const row rows[] = {
      {"granted", true, true, scheduling::raised, {high}},
      {"service refused", false, true, scheduling::raised, {high, nice}},
      {"all refused", false, false, scheduling::unchanged, {high, nice}},
  };
  for (const row& r : rows) {
    recorder s;
    s.highOk = r.highOk;
    s.niceOk = r.niceOk;
    EXPECT_EQ(raiseHandOffThread(s), r.result) << r.name;
    EXPECT_EQ(s.calls, r.calls) << r.name;
  }
  // The service's floor binds this path as well: -4 replaces the preferred value, and since the
  // first request is granted no nice call follows.
  recorder within;
  within.floor = -4;
  EXPECT_EQ(raiseHandOffThread(within), scheduling::raised);
  EXPECT_EQ(within.calls, std::vector<std::string>{"high -4"});
}

}  // namespace
}  // namespace tonewick
