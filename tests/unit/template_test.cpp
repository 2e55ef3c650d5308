#include <gtest/gtest.h>

#include <string>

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

TEST(FillTemplate, WithoutThePlaceholdersNothingChanges) {
  EXPECT_EQ(fillTemplate("plain", "https://x.example/", "[1]"), "plain");
  EXPECT_EQ(fillTemplate("", "https://x.example/", "[1]"), "");
}

}  // namespace
}  // namespace tonewick
