// Handed-over links on a simulated clock and a simulated shell: the shell's one
// timer, raises counted, links landed as the shells land them.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "stream.h"

namespace tonewick {
namespace {

using namespace std::chrono_literals;
using time = handover::time;

std::string room(int n) {
  std::string id(32, '0');
  for (int i = 31; i >= 0 && n > 0; --i, n /= 16)
    id[static_cast<std::size_t>(i)] = "0123456789abcdef"[n % 16];
  return id;
}
std::string link(int n) {
  return "tonewick://join/" + room(n);
}
const std::string app(appURL);

// A shell as both programs are: one timer, which a step sets when it asks; the
// page at the application's main document. Time is counted from its start.
struct simShell {
  handover links{app};
  time now{};
  std::optional<time> timer;
  int raises = 0;
  std::vector<std::string> joined;  // the rooms posted as join::
  std::vector<int> joinedAt;        // when each was posted (ms)
  std::vector<int> raisedAt;        // when each raise was given (ms)

  int ms() const {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now - time{}).count());
  }
  void apply(const handover::step& s) {
    if (s.raise) {
      ++raises;
      raisedAt.push_back(ms());
    }
    if (s.link) {
      const landing l = land(*s.link, app + "#" + room(0));
      if (l.what == arrival::join) {
        joined.push_back(l.room);
        joinedAt.push_back(ms());
      }
    }
    if (s.wake) timer = now + *s.wake;
  }
  void arrive(const std::string& text) { apply(links.arrived(text, now)); }
  // The clock moves on by d, the timer firing on its way (as often as it is set again).
  void pass(std::chrono::milliseconds d) {
    const time end = now + d;
    while (timer && *timer <= end) {
      now = *timer;
      timer.reset();
      apply(links.due(now));
    }
    now = end;
  }
};

simShell started() {
  simShell s;
  EXPECT_EQ(s.links.navigate(), app);
  return s;
}

TEST(Handover, BeforeTheFirstNavigationTheNewestRoomLinkIsTheStartAddress) {
  simShell s;
  s.arrive(link(1));
  s.pass(1s);
  s.arrive(link(2));
  s.arrive("");  // a plain activation leaves it
  s.arrive("tonewick://join/nothing");
  s.pass(1s);
  EXPECT_TRUE(s.joined.empty()) << "nothing lands before the page is there";
  EXPECT_FALSE(s.timer) << "no timer: the links wait for the navigation";
  EXPECT_EQ(s.links.navigate(), app + "#" + room(2));
  EXPECT_TRUE(s.links.navigated());
  // From here on a link lands instead.
  s.arrive(link(3));
  EXPECT_EQ(s.joined, std::vector<std::string>{room(3)});
}

TEST(Handover, WithoutALinkTheStartAddressStays) {
  simShell s;
  s.arrive("");
  s.arrive("--flag");
  EXPECT_EQ(s.links.navigate(), app);
}

TEST(Handover, ALoneLinkLandsAtOnceWithOneRaise) {
  simShell s = started();
  s.pass(5s);
  s.arrive(link(1));
  EXPECT_EQ(s.joined, std::vector<std::string>{room(1)}) << "no wait for a link alone";
  EXPECT_EQ(s.raises, 1);
  EXPECT_FALSE(s.timer) << "nothing is held: no timer";
  EXPECT_FALSE(s.links.holding());
  s.pass(10s);
  EXPECT_EQ(s.joined.size(), 1u) << "landed exactly once";
  EXPECT_EQ(s.raises, 1);
}

// Each row: when the links arrive (ms from the first navigation, link n the n-th);
// which land, and when. Every landing comes with its one raise, and with nothing
// else: at most one landing and one raise a window, the last link always landing.
TEST(Handover, AtMostOneLandingAWindowTheNewestHeldForTheNext) {
  struct landed {
    int link, at;
    bool operator==(const landed&) const = default;
  };
  const struct {
    std::vector<int> arrivals;
    std::vector<landed> landings;
  } rows[] = {
      {{0}, {{1, 0}}},
      {{0, 0}, {{1, 0}, {2, 250}}},
      {{0, 100}, {{1, 0}, {2, 250}}},
      {{0, 249}, {{1, 0}, {2, 250}}},
      {{0, 250}, {{1, 0}, {2, 250}}},
      {{0, 300}, {{1, 0}, {2, 300}}},
      {{0, 100, 200}, {{1, 0}, {3, 250}}},
      {{0, 0, 0, 0, 0}, {{1, 0}, {5, 250}}},
      {{0, 100, 200, 300}, {{1, 0}, {3, 250}, {4, 500}}},
      {{0, 300, 310, 600}, {{1, 0}, {2, 300}, {3, 550}, {4, 800}}},
      {{0, 100, 1000}, {{1, 0}, {2, 250}, {3, 1000}}},
      {{0, 499, 500}, {{1, 0}, {2, 499}, {3, 749}}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::PrintToString(r.arrivals));
    simShell s = started();
    for (std::size_t i = 0; i < r.arrivals.size(); ++i) {
      s.pass(std::chrono::milliseconds(r.arrivals[i] - s.ms()));
      s.arrive(link(static_cast<int>(i) + 1));
    }
    s.pass(10s);
    std::vector<landed> seen;
    for (std::size_t i = 0; i < s.joined.size(); ++i) {
      int n = 0;
      for (std::size_t k = 1; k <= r.arrivals.size(); ++k)
        if (room(static_cast<int>(k)) == s.joined[i]) n = static_cast<int>(k);
      seen.push_back({n, s.joinedAt[i]});
    }
    std::vector<std::string> printed;
    for (const landed& l : seen)
      printed.push_back(std::to_string(l.link) + "@" + std::to_string(l.at));
    EXPECT_EQ(seen, r.landings) << "landed: " << testing::PrintToString(printed);
    EXPECT_EQ(s.raisedAt, s.joinedAt) << "one raise with each landing, none other";
    EXPECT_FALSE(s.links.holding());
  }
}

TEST(Handover, ABurstOfAThousandLandsAHandfulOfTimesEndingWithTheLastLink) {
  simShell s = started();
  int timers = 0;
  for (int i = 1; i <= 1000; ++i) {
    if (i > 1) s.pass(1ms);
    const handover::step step = s.links.arrived(link(i), s.now);
    if (step.wake) ++timers;
    s.apply(step);
  }
  s.pass(1s);
  ASSERT_FALSE(s.joined.empty());
  EXPECT_EQ(s.joined.front(), room(1)) << "the first lands at once";
  EXPECT_EQ(s.joined.back(), room(1000));
  // 999 ms of links: one landing at once, then one each window.
  EXPECT_EQ(s.joinedAt, (std::vector<int>{0, 250, 500, 750, 1000}));
  EXPECT_EQ(s.raises, 5);
  EXPECT_LE(timers, 4) << "a burst sets a timer per window, not per link";
}

TEST(Handover, ANewerLinkLandsAtOnceWhenTheHeldOnesTimerIsLate) {
  simShell s = started();
  s.arrive(link(1));
  s.pass(100ms);
  s.arrive(link(2));
  ASSERT_TRUE(s.timer);
  s.now += 400ms;  // the loop stalled past the timer
  s.arrive(link(3));
  EXPECT_EQ(s.joined, (std::vector<std::string>{room(1), room(3)})) << "the newest wins";
  s.pass(1s);  // the late timer finds nothing held
  EXPECT_EQ(s.joined, (std::vector<std::string>{room(1), room(3)}));
  EXPECT_EQ(s.raises, 2);
}

TEST(Handover, ALinkSoonAfterOneThatBecameTheStartAddressWaitsItsWindow) {
  simShell s;
  s.arrive(link(1));  // raises, and opens with the room
  EXPECT_EQ(s.raises, 1);
  s.pass(50ms);
  EXPECT_EQ(s.links.navigate(), app + "#" + room(1));
  s.arrive(link(2));
  EXPECT_TRUE(s.joined.empty()) << "a raise was given for a link 50 ms ago";
  s.pass(199ms);
  EXPECT_TRUE(s.joined.empty());
  s.pass(1ms);
  EXPECT_EQ(s.joined, std::vector<std::string>{room(2)});
  EXPECT_EQ(s.raises, 2);
}

TEST(Handover, APlainLaunchRaisesButNeverDropsOrReplacesAHeldLink) {
  simShell s = started();
  s.arrive("");
  EXPECT_EQ(s.raises, 1) << "a launch without a link raises at once";
  s.pass(1s);
  s.arrive(link(1));
  s.arrive("");  // Linux: the plain activation beside the link
  EXPECT_EQ(s.joined, std::vector<std::string>{room(1)});
  EXPECT_EQ(s.raises, 2) << "the link's landing raised; the activation beside it does not";
  s.arrive(link(2));  // held: link 1 landed just now
  s.pass(100ms);
  s.arrive("");
  s.arrive("tonehall://join/" + room(9) + "/");  // no room: as plain
  EXPECT_TRUE(s.links.holding());
  EXPECT_EQ(s.raises, 2) << "the held link's landing raises";
  s.pass(1s);
  EXPECT_EQ(s.joined, (std::vector<std::string>{room(1), room(2)}));
  EXPECT_EQ(s.raises, 3);
  s.pass(1s);
  s.arrive("");
  EXPECT_EQ(s.raises, 4);
}

TEST(Handover, WhileTheBoxIsOpenLinksWaitAndTheNewestLandsAfterTheAnswer) {
  simShell s = started();
  s.links.boxOpened();
  s.arrive(link(1));
  s.pass(1s);
  s.arrive(link(2));
  s.pass(5s);  // the timer may fire inside the box's own loop
  EXPECT_TRUE(s.joined.empty()) << "nothing lands while the question is open";
  EXPECT_TRUE(s.links.holding());
  s.apply(s.links.boxClosed(s.now));
  ASSERT_TRUE(s.timer) << "the landing goes through the loop, after the answer";
  EXPECT_TRUE(s.joined.empty());
  s.pass(1ms);
  EXPECT_EQ(s.joined, std::vector<std::string>{room(2)});
  EXPECT_EQ(s.raises, 1);
}

TEST(Handover, AfterAnAnswerSoonAfterALandingTheNewestWaitsTheRestOfTheWindow) {
  simShell s = started();
  s.arrive(link(1));  // lands at once
  s.links.boxOpened();
  s.pass(100ms);
  s.arrive(link(2));
  s.pass(50ms);
  s.apply(s.links.boxClosed(s.now));
  s.pass(99ms);
  EXPECT_EQ(s.joined, std::vector<std::string>{room(1)})
      << "link 1 landed at 0: the next at 250 ms";
  s.pass(1ms);
  EXPECT_EQ(s.joined, (std::vector<std::string>{room(1), room(2)}));
  EXPECT_EQ(s.raises, 2);
}

TEST(Handover, NestedBoxesHoldUntilTheLastCloses) {
  simShell s = started();
  s.links.boxOpened();
  s.links.boxOpened();
  s.arrive(link(1));
  s.apply(s.links.boxClosed(s.now));
  s.pass(1s);
  EXPECT_TRUE(s.joined.empty());
  s.apply(s.links.boxClosed(s.now));
  s.pass(1ms);
  EXPECT_EQ(s.joined, std::vector<std::string>{room(1)});
  // A close without an open changes nothing.
  s.apply(s.links.boxClosed(s.now));
  s.arrive(link(2));
  s.pass(1s);
  EXPECT_EQ(s.joined.back(), room(2));
}

TEST(Handover, ALinkOfAnotherPageNavigatesWhenItLands) {
  handover links{app};
  links.navigate();
  const handover::step s = links.arrived(link(5), time{});
  ASSERT_TRUE(s.link);
  const landing l = land(*s.link, app + "check.html");
  EXPECT_EQ(l.what, arrival::navigate);
  EXPECT_EQ(l.address, app + "#" + room(5));
}

}  // namespace
}  // namespace tonewick
