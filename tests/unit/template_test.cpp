/*
 * Checks fillTemplate in two stages: first on short scripts written out here, then on the real
 * page.js read from the source tree. Each case compares the whole output, so a stray change
 * anywhere in the text fails as surely as a missing one. For the real page the expected text is
 * built separately, by replaceOnly swapping whole code fragments, and count first establishes that
 * those fragments occur exactly once.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "stream.h"

namespace tonewick {
namespace {

// Shaped like the page script: the origin guard first, then a join-link prefix.
const std::string script =
    "const origin = 'https://app.tonehall.com';\n"
    "const prefixes = ['https://app.tonehall.com/#', 'https://tonehall.com/#'];\n"
    "const languages = /*LANGUAGES*/[];\n"
    "const again = /*LANGUAGES*/[];\n";

TEST(FillTemplate, OnlyTheFirstOriginAndTheFirstMarker) {
  const struct {
    std::string app, json, out;
  } cases[] = {
      {"https://app.tonehall.com/", "[]",
       "const origin = 'https://app.tonehall.com';\n"
       "const prefixes = ['https://app.tonehall.com/#', 'https://tonehall.com/#'];\n"
       "const languages = [];\n"
       "const again = /*LANGUAGES*/[];\n"},
      {"https://staging.example/", R"(["ko-KR","en-US"])",
       "const origin = 'https://staging.example';\n"
       "const prefixes = ['https://app.tonehall.com/#', 'https://tonehall.com/#'];\n"
       "const languages = [\"ko-KR\",\"en-US\"];\n"
       "const again = /*LANGUAGES*/[];\n"},
      {"https://two.example//", "[]",  // only one slash comes off
       "const origin = 'https://two.example/';\n"
       "const prefixes = ['https://app.tonehall.com/#', 'https://tonehall.com/#'];\n"
       "const languages = [];\n"
       "const again = /*LANGUAGES*/[];\n"},
      {"https://no-slash.example", "[]",
       "const origin = 'https://no-slash.example';\n"
       "const prefixes = ['https://app.tonehall.com/#', 'https://tonehall.com/#'];\n"
       "const languages = [];\n"
       "const again = /*LANGUAGES*/[];\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(fillTemplate(script, c.app, c.json), c.out) << c.app;
}

// The platform marker takes each platform's name as a script string, once; a
// second marker (or one without its default) is left alone.
TEST(FillTemplate, ThePlatformNameReplacesTheFirstMarker) {
  // The marker and its quoted default are replaced together, so even the "windows" row changes the
  // first line: the comment goes and the name stays.
  const std::string shaped =
      "const platform = /*PLATFORM*/\"windows\";\n"
      "const again = /*PLATFORM*/\"windows\";\n"
      "const bare = /*PLATFORM*/;\n";
  const struct {
    const platformTexts* texts;
    std::string name;
  } cases[] = {{&windowsTexts, "windows"}, {&linuxTexts, "linux"}};
  for (const auto& c : cases) {
    EXPECT_EQ(fillTemplate(shaped, defaultAppURL, "[]", *c.texts),
              "const platform = \"" + c.name +
                  "\";\n"
                  "const again = /*PLATFORM*/\"windows\";\n"
                  "const bare = /*PLATFORM*/;\n");
  }
  // Leaving out the fourth argument must give the same text as passing windowsTexts.
  EXPECT_EQ(fillTemplate(shaped, defaultAppURL, "[]"),
            fillTemplate(shaped, defaultAppURL, "[]", windowsTexts));
}

TEST(FillTemplate, WithoutThePlaceholdersNothingChanges) {
  EXPECT_EQ(fillTemplate("plain", "https://x.example/", "[1]"), "plain");
  EXPECT_EQ(fillTemplate("", "https://x.example/", "[1]"), "");
}

// The template the program compiles in, read from the source tree beside this file.
std::string realTemplate() {
  // Two levels up from this file's directory is the source root. __FILE__ may be a relative path,
  // and then the lookup depends on the directory the test runs in.
  const auto file =
      std::filesystem::path(__FILE__).parent_path() / ".." / ".." / "native" / "page" / "page.js";
  // Binary mode keeps line endings as they are on disk. A file that can't be opened gives an empty
  // string, which the callers assert against.
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Moves on by one character after a match, so overlapping matches count too: "aa" is found twice
// in "aaa".
std::size_t count(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Replaces the one occurrence of what, which must be there exactly once.
std::string replaceOnly(std::string text, std::string_view what, std::string_view with) {
  // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a value.
  // The run goes on, so the npos check below is needed to keep replace from throwing.
  EXPECT_EQ(count(text, what), 1u) << what;
  const auto at = text.find(what);
  if (at != std::string::npos) text.replace(at, what.size(), with);
  return text;
}

// Each fragment carries the code around its placeholder, which ties a match to one statement.
const std::string_view guard = R"(location.origin !== "https://app.tonehall.com")";
const std::string_view marker = "const preferred = /*LANGUAGES*/[];";
const std::string_view platformLine = "const platform = /*PLATFORM*/\"windows\";";

TEST(FillTemplate, RealTemplateHasTheGuardOriginFirstAndOneMarker) {
  const std::string page = realTemplate();
  ASSERT_FALSE(page.empty()) << "page.js not found beside the sources";
  const std::string origin = "https://app.tonehall.com";
  // The first origin text is the guard's; every later one is a join-link prefix.
  EXPECT_EQ(page.find(origin), page.find(guard) + guard.find(origin));
  // The guard's origin is followed by a quote, the others by a slash, so exactly one occurrence
  // may lack the slash.
  EXPECT_EQ(count(page, origin), count(page, origin + "/") + 1);
  EXPECT_EQ(count(page, origin + "/#"), 1u);
  EXPECT_EQ(count(page, origin + "/r/"), 1u);
  // Counting the bare marker as well as its full line shows that the only marker is the one in
  // that line.
  EXPECT_EQ(count(page, "/*LANGUAGES*/[]"), 1u);
  EXPECT_EQ(count(page, marker), 1u);
  EXPECT_EQ(count(page, "/*PLATFORM*/"), 1u);
  EXPECT_EQ(count(page, platformLine), 1u);
}

TEST(FillTemplate, RealTemplateChangesOnlyTheGuardOriginAndTheLanguages) {
  const std::string page = realTemplate();
  ASSERT_FALSE(page.empty());
  const std::string languages = R"(["ko-KR","en-US"])";
  // The platform line is left alone here, so the same text serves for both platform checks below.
  const std::string staging =
      replaceOnly(replaceOnly(page, guard, R"(location.origin !== "https://staging.example")"),
                  marker, "const preferred = " + languages + ";");
  EXPECT_EQ(fillTemplate(page, "https://staging.example/", languages),
            replaceOnly(staging, platformLine, "const platform = \"windows\";"));
  EXPECT_EQ(fillTemplate(page, "https://staging.example/", languages, linuxTexts),
            replaceOnly(staging, platformLine, "const platform = \"linux\";"));

  // Built for the default origin with no preferred language, only the markers go.
  EXPECT_EQ(fillTemplate(page, defaultAppURL, "[]"),
            replaceOnly(replaceOnly(page, marker, "const preferred = [];"), platformLine,
                        "const platform = \"windows\";"));
}

}  // namespace
}  // namespace tonewick
