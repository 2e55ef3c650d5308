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
// page at the application's main document.
struct simShell {
  handover links{app};
  time now{};
  std::optional<time> timer;
  int raises = 0;
  std::vector<std::string> joined;  // the rooms posted as join::

  void apply(const handover::step& s) {
    if (s.raise) ++raises;
    if (s.link) {
      const landing l = land(*s.link, app + "#" + room(0));
      if (l.what == arrival::join) joined.push_back(l.room);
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
  s.pass(1s);
  EXPECT_EQ(s.joined, std::vector<std::string>{room(3)});
}

TEST(Handover, WithoutALinkTheStartAddressStays) {
  simShell s;
  s.arrive("");
  s.arrive("--flag");
  EXPECT_EQ(s.links.navigate(), app);
}

TEST(Handover, ALoneLinkLandsOnceAfterTheWindowWithOneRaise) {
  simShell s = started();
  s.arrive(link(1));
  EXPECT_EQ(s.raises, 0);
  ASSERT_TRUE(s.timer);
  EXPECT_EQ(*s.timer - s.now, linkWindow);
  s.pass(linkWindow - 1ms);
  EXPECT_TRUE(s.joined.empty());
  s.pass(1ms);
  EXPECT_EQ(s.joined, std::vector<std::string>{room(1)});
  EXPECT_EQ(s.raises, 1);
  EXPECT_FALSE(s.links.holding());
  s.pass(10s);
  EXPECT_EQ(s.joined.size(), 1u) << "landed exactly once";
}

// Each row: the gaps between links (ms); the rooms that land, in order.
TEST(Handover, LinksWithinTheWindowOfEachOtherLandOnceForTheNewest) {
  const struct {
    std::vector<int> gaps;
    std::vector<int> landed;
  } rows[] = {
      {{0, 0}, {2}},
      {{0, 100, 100, 249}, {4}},
      {{0, 250}, {1, 2}},
      {{0, 249, 249, 249}, {4}},
      {{0, 300, 10, 300}, {1, 3, 4}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::PrintToString(r.gaps));
    simShell s = started();
    for (std::size_t i = 0; i < r.gaps.size(); ++i) {
      s.pass(std::chrono::milliseconds(r.gaps[i]));
      s.arrive(link(static_cast<int>(i) + 1));
    }
    s.pass(10s);
    std::vector<std::string> expected;
    for (int n : r.landed) expected.push_back(room(n));
    EXPECT_EQ(s.joined, expected);
    EXPECT_EQ(s.raises, static_cast<int>(r.landed.size())) << "one raise per landing";
  }
}

TEST(Handover, ABurstOfAThousandEndsWithTheLastLink) {
  simShell s = started();
  int timers = 0;
  for (int i = 1; i <= 1000; ++i) {
    s.pass(3ms);
    const handover::step step = s.links.arrived(link(i), s.now);
    if (step.wake) ++timers;
    s.apply(step);
  }
  s.pass(1s);
  ASSERT_FALSE(s.joined.empty());
  EXPECT_EQ(s.joined.back(), room(1000));
  EXPECT_EQ(s.joined.size(), 1u);
  EXPECT_LE(timers, 1) << "a burst does not set a timer per link";
}

TEST(Handover, APlainLaunchRaisesButNeverDropsOrReplacesAHeldLink) {
  simShell s = started();
  s.arrive("");
  EXPECT_EQ(s.raises, 1) << "a launch without a link raises at once";
  s.pass(1s);
  s.arrive(link(1));
  s.arrive("");  // Linux: the plain activation beside the link
  EXPECT_EQ(s.raises, 1) << "the held link's landing raises";
  s.pass(100ms);
  s.arrive("");
  s.arrive("tonehall://join/" + room(9) + "/");  // no room: as plain
  s.pass(1s);
  EXPECT_EQ(s.joined, std::vector<std::string>{room(1)});
  EXPECT_EQ(s.raises, 2);
  s.pass(1s);
  s.arrive("");
  EXPECT_EQ(s.raises, 3);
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

TEST(Handover, ALinkJustBeforeTheAnswerStillWaitsItsWindow) {
  simShell s = started();
  s.arrive(link(1));
  s.links.boxOpened();
  s.pass(100ms);
  s.arrive(link(2));
  s.pass(50ms);
  s.apply(s.links.boxClosed(s.now));
  s.pass(199ms);
  EXPECT_TRUE(s.joined.empty()) << "the newest came 100 ms in: it lands at 350 ms";
  s.pass(1ms);
  EXPECT_EQ(s.joined, std::vector<std::string>{room(2)});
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
  const time t{};
  links.arrived(link(5), t);
  const handover::step s = links.due(t + linkWindow);
  ASSERT_TRUE(s.link);
  const landing l = land(*s.link, app + "check.html");
  EXPECT_EQ(l.what, arrival::navigate);
  EXPECT_EQ(l.address, app + "#" + room(5));
}

}  // namespace
}  // namespace tonewick
