// The Linux layer's rules: its folders, its language tags and the source formats
// it records.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "folders.h"
#include "pulse.h"
#include "web_process.h"

namespace tonewick {
namespace {

// Pins the order of choice: an absolute xdg value wins, otherwise home plus fallback is used, and
// home must itself be absolute or there is no folder. Slashes at the joints are never doubled, so
// "/" gives "/tonewick".
TEST(xdgFolder, FollowsTheBaseDirectoryRules) {
  const struct {
    const char *xdg, *home, *fallback;
    std::optional<std::string> folder;
  } cases[] = {
      {"/data", "/home/u", ".local/share", "/data/tonewick"},
      {"/data/", "/home/u", ".local/share", "/data/tonewick"},
      {"", "/home/u", ".local/share", "/home/u/.local/share/tonewick"},
      {"", "/home/u/", ".cache", "/home/u/.cache/tonewick"},
      {"relative", "/home/u", ".cache", "/home/u/.cache/tonewick"},  // ignored
      {"", "", ".cache", std::nullopt},
      {"", "home", ".cache", std::nullopt},
      {"relative", "", ".cache", std::nullopt},
      {"/", "/home/u", ".cache", "/tonewick"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(xdgFolder(c.xdg, c.home, c.fallback), c.folder) << c.xdg << " | " << c.home;
  }
}

// The encoding after "." and the modifier after "@" are dropped and "_" becomes "-". The C and
// POSIX locales name no language, so they give no tag.
TEST(languageTag, LocaleNamesBecomeTags) {
  const struct {
    const char* locale;
    std::optional<std::string> tag;
  } cases[] = {
      {"ko_KR.UTF-8", "ko-KR"}, {"ja", "ja"},
      {"zh_TW", "zh-TW"},       {"sr_RS@latin", "sr-RS"},
      {"C", std::nullopt},      {"POSIX", std::nullopt},
      {"", std::nullopt},       {"C.UTF-8", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(languageTag(c.locale), c.tag) << c.locale;
  // Names that reduce to the same tag count once, in order of first appearance: the first two give
  // ko-KR, the next two ko, and C adds nothing.
  const std::vector<std::string> names = {"ko_KR.UTF-8", "ko_KR", "ko.UTF-8", "ko", "C"};
  EXPECT_EQ(languageTags(names), (std::vector<std::string>{"ko-KR", "ko"}));
}

// An accepted format yields its own channel count. 1 and 64 are the inclusive bounds, with 0 and
// 65 just outside.
TEST(acceptSourceFormat, AnyRateWithOneToSixtyFourChannels) {
  EXPECT_EQ(acceptSourceFormat(48000, 1), 1);
  EXPECT_EQ(acceptSourceFormat(48000, 2), 2);
  EXPECT_EQ(acceptSourceFormat(48000, 64), 64);
  EXPECT_EQ(acceptSourceFormat(48000, 0), std::nullopt);
  EXPECT_EQ(acceptSourceFormat(48000, 65), std::nullopt);
  // The server resamples to 48 kHz.
  EXPECT_EQ(acceptSourceFormat(44100, 2), 2);
  EXPECT_EQ(acceptSourceFormat(96000, 1), 1);
  EXPECT_EQ(acceptSourceFormat(8000, 64), 64);
  // A rate of zero is refused even though the channel count is fine.
  EXPECT_EQ(acceptSourceFormat(0, 2), std::nullopt);
  EXPECT_EQ(acceptSourceFormat(44100, 65), std::nullopt);
}

// A process name may hold spaces and parentheses, so fields can only be counted from the last ")".
TEST(parseStat, TheParentAndStartTimeAfterAnyName) {
  // Fields 3 to 22 after the name; the parent is the 4th, the start time the 22nd.
  const std::string tail =
      " S 4242 7 7 0 -1 4194560 100 0 0 0 5 3 0 0 20 0 9 0 123456789 1000 50\n";
  // A row fails as a whole when a needed field is missing or not a plain number, as with "--" for
  // the parent or -5 for the start time.
  const struct {
    std::string text;
    std::optional<processStamp> stamp;
  } cases[] = {
      {"99 (WebKitWebProces)" + tail, processStamp{4242, 123456789}},
      {"99 (a) b (c) d)" + tail, processStamp{4242, 123456789}},  // the last ')' ends the name
      {"99 ()" + tail, processStamp{4242, 123456789}},
      {"99 (x) S 4242 7", std::nullopt},  // cut short
      {"99 (x) S -- 7 7 0 -1 4194560 100 0 0 0 5 3 0 0 20 0 9 0 1 1000 50", std::nullopt},
      {"99 (x) S 1 7 7 0 -1 4194560 100 0 0 0 5 3 0 0 20 0 9 0 -5 1000 50", std::nullopt},
      {"99 x S 1 7", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseStat(c.text), c.stamp) << c.text;
}

}  // namespace
}  // namespace tonewick
