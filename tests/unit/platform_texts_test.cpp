// Each platform's own wording: the Linux texts never name Windows or its runtime,
// are chosen by the same language rules as the Windows texts, and keep the
// warning that the room hears the input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stream.h"

namespace tonewick {
namespace {

const char* const locales[] = {"ko", "en", "ja", "zh-CN", "zh-TW", "de", ""};

TEST(PlatformTexts, LinuxQuestionNamesNoWindowsAndKeepsTheRoomWarning) {
  for (const char* locale : locales) {
    SCOPED_TRACE(locale);
    const std::string onLinux = promptText(locale, 12, linuxTexts);
    const std::string windows = promptText(locale, 12, windowsTexts);
    EXPECT_EQ(onLinux.find("Windows"), std::string::npos);
    EXPECT_NE(onLinux.find("12"), std::string::npos);
    EXPECT_EQ(onLinux.find("%d"), std::string::npos);
    // The second line (the room warning) is the same on both platforms.
    ASSERT_NE(onLinux.find('\n'), std::string::npos);
    EXPECT_EQ(onLinux.substr(onLinux.find('\n')), windows.substr(windows.find('\n')));
    EXPECT_NE(onLinux, windows);
  }
}

TEST(PlatformTexts, DefaultWordingIsTheWindowsOne) {
  for (const char* locale : locales) {
    SCOPED_TRACE(locale);
    EXPECT_EQ(promptText(locale, 3), promptText(locale, 3, windowsTexts));
  }
  EXPECT_EQ(launchFailure(std::vector<std::string>{"ja"}),
            launchFailure(std::vector<std::string>{"ja"}, windowsTexts));
}

TEST(PlatformTexts, EachLocaleHasItsOwnLinuxQuestion) {
  const std::string english = promptText("en", 1, linuxTexts);
  EXPECT_EQ(english,
            "Connect channel 1 on the system's default recording device?\n"
            "Everyone in this room can hear your input.");
  // The five locales give five different texts; any other locale is English.
  std::vector<std::string> seen;
  for (const char* locale : {"ko", "en", "ja", "zh-CN", "zh-TW"}) {
    const std::string text = promptText(locale, 1, linuxTexts);
    for (const std::string& other : seen) EXPECT_NE(text, other) << locale;
    seen.push_back(text);
  }
  EXPECT_EQ(promptText("zh", 1, linuxTexts), english);
  EXPECT_EQ(promptText("KO", 1, linuxTexts), english);
}

TEST(PlatformTexts, LinuxLaunchFailureFollowsTheSameLanguageRules) {
  // Language lists and which Windows text they choose; the Linux text chosen must
  // be the Linux one of the same language.
  const std::vector<std::vector<std::string>> lists = {
      {},          {"ko-KR"}, {"de-DE", "ja-JP"}, {"en-GB", "ko"}, {"zh-TW"},
      {"zh-Hant"}, {"zh"},    {"zh-CN"},          {"fr"}};
  const std::string_view windows[] = {windowsTexts.failureEnglish, windowsTexts.failureKorean,
                                      windowsTexts.failureJapanese, windowsTexts.failureSimplified,
                                      windowsTexts.failureTraditional};
  const std::string_view onLinux[] = {linuxTexts.failureEnglish, linuxTexts.failureKorean,
                                      linuxTexts.failureJapanese, linuxTexts.failureSimplified,
                                      linuxTexts.failureTraditional};
  for (const auto& list : lists) {
    const std::string_view w = launchFailure(list, windowsTexts);
    const std::string_view l = launchFailure(list, linuxTexts);
    int index = -1;
    for (int i = 0; i < 5; ++i)
      if (windows[i] == w) index = i;
    ASSERT_GE(index, 0);
    EXPECT_EQ(l, onLinux[index]) << (list.empty() ? "(none)" : list[0]);
    EXPECT_EQ(l.find("WebView2"), std::string::npos);
    EXPECT_EQ(l.find("ZIP"), std::string::npos);
    EXPECT_NE(l.find("Tonewick"), std::string::npos);
  }
}

}  // namespace
}  // namespace tonewick
