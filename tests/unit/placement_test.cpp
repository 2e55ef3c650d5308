// The window as it was left: the file's text both ways, what counts as damaged
// or foreign, and where a saved window opens on today's monitors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "placement.h"

namespace tonewick {
namespace {

// Covers a window's way from one run to the next: printPlacement writes size, position and
// maximized state as text, parsePlacement gives them back or nothing at all, and nearestArea and
// fitOnto settle where the rectangle lands on the monitors present. A placement holds width and
// height with an optional position, while an area holds its left, top, right and bottom edges.
// This first test sends the extreme sizes and positions both ways, so the limits themselves must
// be accepted.
TEST(Placement, RoundTrip) {
  const placement rows[] = {
      {1240, 860, 100, 80, false},
      {900, 700, -1800, -20, true},  // a monitor left of and above the primary
      {smallestWindow, smallestWindow, farthestPosition, -farthestPosition, false},
      {largestWindow, largestWindow, std::nullopt, std::nullopt, true},  // Wayland: no position
  };
  for (const placement& p : rows) {
    const std::string text = printPlacement(p);
    EXPECT_EQ(text.back(), '\n');
    // parsePlacement refuses text beyond this limit, so a longer print could not be read back.
    EXPECT_LE(text.size(), placementFileLimit);
    const auto back = parsePlacement(text);
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_EQ(*back, p) << text;
  }
}

TEST(Placement, DamagedOrForeignFilesAreRefused) {
  const std::string good =
      R"({"kind":"tonewick-window","version":1,"width":900,"height":700,"x":10,"y":20,"maximized":false})";
  // Two rows below are built from good, and their refusal means something only if good itself is
  // accepted.
  ASSERT_TRUE(parsePlacement(good));
  // Each object row breaks one rule: kind and version present and matching, sizes whole numbers
  // within range, maximized a real boolean, x and y both there or both absent. A null y does not
  // pass for an absent one, and -99999999999 does not fit in 32 bits, so it must not wrap into a
  // valid position.
  const std::string rows[] = {
      "",
      "\n",
      "garbage",
      good.substr(0, good.size() - 1),  // cut short, as a crash mid-write would leave it
      std::string(3, '\0'),
      "[]",
      "null",
      R"({"kind":"something-else","version":1,"width":900,"height":700,"maximized":false})",
      R"({"version":1,"width":900,"height":700,"maximized":false})",
      R"({"kind":"tonewick-window","version":2,"width":900,"height":700,"maximized":false})",
      R"({"kind":"tonewick-window","width":900,"height":700,"maximized":false})",
      R"({"kind":"tonewick-window","version":1,"height":700,"maximized":false})",
      R"({"kind":"tonewick-window","version":1,"width":"900","height":700,"maximized":false})",
      R"({"kind":"tonewick-window","version":1,"width":900.5,"height":700,"maximized":false})",
      R"({"kind":"tonewick-window","version":1,"width":199,"height":700,"maximized":false})",
      R"({"kind":"tonewick-window","version":1,"width":900,"height":32768,"maximized":false})",
      R"({"kind":"tonewick-window","version":1,"width":-900,"height":700,"maximized":false})",
      R"({"kind":"tonewick-window","version":1,"width":900,"height":700})",
      R"({"kind":"tonewick-window","version":1,"width":900,"height":700,"maximized":1})",
      R"({"kind":"tonewick-window","version":1,"width":900,"height":700,"maximized":false,"x":5})",
      R"({"kind":"tonewick-window","version":1,"width":900,"height":700,"maximized":false,"y":5})",
      R"({"kind":"tonewick-window","version":1,"width":900,"height":700,"maximized":false,"x":5,"y":null})",
      R"({"kind":"tonewick-window","version":1,"width":900,"height":700,"maximized":false,"x":40000,"y":5})",
      R"({"kind":"tonewick-window","version":1,"width":900,"height":700,"maximized":false,"x":5,"y":-99999999999})",
      good + std::string(placementFileLimit, ' '),  // too long to be ours
  };
  for (const std::string& text : rows) EXPECT_FALSE(parsePlacement(text)) << text;
}

TEST(Placement, ExtraMembersAndSpacingAreKept) {
  // A later version's extra words do not make the file foreign.
  const auto p = parsePlacement(
      "{ \"kind\": \"tonewick-window\", \"version\": 1, \"width\": 800, \"height\": 600,\n"
      "  \"maximized\": true, \"x\": 0, \"y\": 0, \"note\": \"x\" }\n");
  ASSERT_TRUE(p);
  // Zero is a real position, so x and y must come back as 0 and not as the missing position.
  EXPECT_EQ(*p, (placement{800, 600, 0, 0, true}));
}

// Two monitors side by side, the left one's taskbar at its bottom, the right one
// smaller and lower.
const std::vector<area> monitors = {{0, 0, 1920, 1040}, {1920, 200, 3200, 1024}};

TEST(Placement, WhereASavedWindowOpens) {
  struct row {
    const char* what;
    area saved, expected;
  };
  // A window that fits keeps its size and is only moved. The one below the taskbar is 600 high, so
  // its bottom goes to 1040 and its top to 440. The straddling one has 420 of its 600 columns on
  // the first monitor, so it ends at 1920 and starts at 1320. The one 3000 wide cannot fit in 1280
  // and takes the whole work area.
  const row rows[] = {
      {"inside the first monitor: unchanged", {100, 80, 1340, 940}, {100, 80, 1340, 940}},
      {"inside the second: unchanged", {2000, 300, 3000, 900}, {2000, 300, 3000, 900}},
      {"far left of every monitor: onto the first, its edge",
       {-5000, 100, -3800, 900},
       {0, 100, 1200, 900}},
      {"a monitor unplugged on the right: onto the nearest, the second",
       {4000, 300, 4800, 900},
       {2400, 300, 3200, 900}},
      {"far above: onto the first, top edge", {300, -4000, 1100, -3400}, {300, 0, 1100, 600}},
      {"below the taskbar: moved up", {100, 900, 900, 1500}, {100, 440, 900, 1040}},
      {"straddling, mostly on the first: wholly onto it",
       {1500, 100, 2100, 700},
       {1320, 100, 1920, 700}},
      {"larger than the monitor it ends on: shrunk to its work area",
       {2500, 250, 5500, 3000},
       {1920, 200, 3200, 1024}},
      {"off below the second: onto its bottom", {2200, 3000, 2700, 3400}, {2200, 624, 2700, 1024}},
  };
  for (const row& r : rows) EXPECT_EQ(fitOnto(r.saved, monitors), r.expected) << r.what;
}

TEST(Placement, NearestMonitor) {
  // No monitors gives an empty result, not index 0, which would name a monitor that is not there.
  EXPECT_FALSE(nearestArea({0, 0, 10, 10}, {}));
  // The shared area is 120 by 400 with the first and 480 by 400 with the second.
  EXPECT_EQ(nearestArea({1800, 300, 2400, 700}, monitors), 1u) << "overlaps the second more";
  EXPECT_EQ(nearestArea({1500, 300, 2000, 700}, monitors), 0u) << "overlaps the first more";
  EXPECT_EQ(nearestArea({3300, 1100, 3400, 1200}, monitors), 1u) << "overlaps none: the closer";
  EXPECT_EQ(nearestArea({-300, 1100, -100, 1200}, monitors), 0u) << "overlaps none: the closer";
  // No monitors known: the window is left as it was.
  EXPECT_EQ(fitOnto({-5000, -5000, -4000, -4000}, {}), (area{-5000, -5000, -4000, -4000}));
}

// Of the values tried only 0 is dark, and a missing value must not be read as 0.
TEST(Placement, DarkTitleBarOnlyWhenAppsAreDark) {
  EXPECT_TRUE(darkTitleBar(0u));
  EXPECT_FALSE(darkTitleBar(1u));
  EXPECT_FALSE(darkTitleBar(2u));
  EXPECT_FALSE(darkTitleBar(std::nullopt));
}

}  // namespace
}  // namespace tonewick
