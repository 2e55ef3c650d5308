#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stream.h"

namespace tonewick {
namespace {

const std::string korean =
    "Tonewick를 시작할 수 없어요. Microsoft Edge WebView2 Runtime을 확인하고 ZIP을 모두 풀어 "
    "주세요.";
const std::string japanese =
    "Tonewickを起動できません。Microsoft Edge WebView2 "
    "Runtimeを確認し、ZIPをすべて展開してください。";
const std::string traditional =
    "無法啟動 Tonewick。請檢查 Microsoft Edge WebView2 Runtime 並完整解壓縮 ZIP。";
const std::string simplified =
    "无法启动 Tonewick。请检查 Microsoft Edge WebView2 Runtime 并完整解压 ZIP。";
const std::string english =
    "Tonewick could not start. Check Microsoft Edge WebView2 Runtime and extract the complete ZIP.";

TEST(LaunchFailure, FirstSupportedLanguageWins) {
  const struct {
    std::vector<std::string> list;
    const std::string& text;
  } cases[] = {
      {{}, english},
      {{"ko-KR"}, korean},
      {{"ko"}, korean},
      {{"de-DE", "ja-JP"}, japanese},
      {{"en-GB", "ko-KR"}, english},
      {{"zh-TW"}, traditional},
      {{"zh-hk"}, traditional},
      {{"ZH-MO"}, traditional},
      {{"zh-Hant"}, traditional},
      {{"zh-Hant-TW"}, traditional},
      {{"zh-SG-hant"}, traditional},
      {{"zh"}, simplified},
      {{"zh-CN"}, simplified},
      {{"zh-SG"}, simplified},
      {{"zh-Hans-HK"}, simplified},
      {{"zh-TWN"}, simplified},
      {{"kok-IN", "", "fr", "ja"}, japanese},
      {{"JA"}, japanese},
      {{"kor", "eng"}, english},
      {{"-ko", "ko-"}, korean},
      {{"de-DE", "fr-FR"}, english},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(launchFailure(c.list), c.text) << (c.list.empty() ? "(empty)" : c.list[0]);
  }
}

TEST(LanguagesJSON, CompactArrayThatCanStandInScript) {
  const struct {
    std::vector<std::string> list;
    std::string json;
  } cases[] = {
      {{}, "[]"},
      {{"ko-KR", "en-US"}, R"(["ko-KR","en-US"])"},
      {{""}, R"([""])"},
      {{"a\"b\\c/"}, R"(["a\"b\\c/"])"},
      {{"</script>&"}, R"(["\u003c/script\u003e\u0026"])"},
      {{"\xE2\x80\xA8\xE2\x80\xA9"}, R"(["\u2028\u2029"])"},
      {{"\n\r\t\b\f"}, R"(["\n\r\t\b\f"])"},
      {{std::string("\x01\x1F\x7F", 3)}, "[\"\\u0001\\u001f\x7F\"]"},
      {{std::string(1, '\0')}, R"(["\u0000"])"},
      {{"日本語-é-🎸"}, R"(["日本語-é-🎸"])"},
      {{"\xE2\x80\xAA"}, "[\"\xE2\x80\xAA\"]"},
      {{"a\xFF"
        "b",
        "\xC3"},
       R"(["a\ufffdb","\ufffd"])"},
      {{"\xED\xA0\x80"}, R"(["\ufffd\ufffd\ufffd"])"},
  };
  for (const auto& c : cases) EXPECT_EQ(languagesJSON(c.list), c.json) << c.json;
}

TEST(SplitLanguages, TakesPiecesEndedByANulWithinTheSize) {
  const std::u16string two = std::u16string(u"ko-KR") + u'\0' + u"en-US" + u'\0' + u'\0';
  const std::u16string gap = std::u16string(u"a") + u'\0' + u'\0' + u"b" + u'\0';
  const std::u16string open = std::u16string(u"ko-KR") + u'\0' + u"en";
  const std::u16string leading = std::u16string(1, u'\0') + u"ko-KR" + u'\0';
  const std::u16string lone =
      std::u16string(u"a") + char16_t(0xD800) + u"b" + char16_t(0xDC00) + u'\0' + u'\0';
  const struct {
    const std::u16string& buffer;
    std::uint32_t size;
    std::vector<std::string> list;
  } cases[] = {
      {two, 13, {"ko-KR", "en-US"}},
      {two, 12, {"ko-KR", "en-US"}},
      {two, 8, {"ko-KR"}},
      {two, 11, {"ko-KR"}},
      {two, 0, {}},
      {two, 14, {}},  // beyond the buffer given
      {gap, 5, {"a"}},
      {open, 8, {"ko-KR"}},
      {leading, 7, {}},
      {lone,
       6,
       {"a\xEF\xBF\xBD"
        "b\xEF\xBF\xBD"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(splitLanguages(c.buffer, c.size), c.list) << "size " << c.size;
  }
}

TEST(SplitLanguages, RefusesASizeBeyondWindowsBuffer) {
  std::u16string full(4096, u'a');
  full[1] = u'\0';
  EXPECT_EQ(splitLanguages(full, 2048), std::vector<std::string>{"a"});
  EXPECT_TRUE(splitLanguages(full, 2049).empty());
}

TEST(Utf8, SurrogatesPairedOrReplaced) {
  const struct {
    std::u16string in;
    std::string out;
  } cases[] = {
      {u"", ""},
      {u"ko-KR", "ko-KR"},
      {u"\u00e9\u65e5", "\xC3\xA9\xE6\x97\xA5"},
      {u"\U0001F3B8", "\xF0\x9F\x8E\xB8"},
      {std::u16string(1, char16_t(0xD83C)), "\xEF\xBF\xBD"},
      {std::u16string(1, char16_t(0xDFB8)), "\xEF\xBF\xBD"},
      {std::u16string{char16_t(0xDFB8), char16_t(0xD83C)}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {std::u16string{char16_t(0xD83C), u'x'}, "\xEF\xBF\xBDx"},
      {std::u16string{char16_t(0xD83C), char16_t(0xD83C), char16_t(0xDFB8)},
       "\xEF\xBF\xBD\xF0\x9F\x8E\xB8"},
      {u"\uFFFF", "\xEF\xBF\xBF"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8(c.in), c.out) << c.out;
}

// A later launch whose running program does not answer: its own notice, in the
// language rules of the launch failure.
TEST(AlreadyRunning, FollowsTheLanguageListInFiveLanguages) {
  const std::string notAnswering =
      "Tonewick is already running but does not answer. Close it and try again.";
  const struct {
    std::vector<std::string> list;
    std::string text;
  } cases[] = {
      {{}, notAnswering},
      {{"en-US"}, notAnswering},
      {{"de-DE", "fr"}, notAnswering},
      {{"ko-KR"},
       "Tonewick가 이미 실행 중이지만 응답하지 않아요. Tonewick를 닫고 다시 시도해 주세요."},
      {{"de-DE", "ja-JP"},
       "Tonewickはすでに起動していますが、応答しません。Tonewickを終了してから、もう一度お試しくだ"
       "さい。"},
      {{"zh-CN"}, "Tonewick 已在运行，但没有响应。请关闭 Tonewick 后重试。"},
      {{"zh-Hant-TW"}, "Tonewick 已在執行，但沒有回應。請關閉 Tonewick 後再試一次。"},
      {{"en-GB", "ko-KR"}, notAnswering},
  };
  for (const auto& c : cases)
    EXPECT_EQ(alreadyRunning(c.list), c.text) << (c.list.empty() ? "(empty)" : c.list[0]);
  // Not the launch failure's words in any language.
  for (const auto& c : cases) EXPECT_NE(alreadyRunning(c.list), launchFailure(c.list));
}

}  // namespace
}  // namespace tonewick
