/*
 * Chooses the program's wording by language and builds the text handed to the page. Messages about
 * the program itself go through textLanguage, which reduces the system's ordered language list to
 * one of five languages, while the consent questions match a locale tag exactly; both fall back to
 * English. splitLanguages turns a NUL-separated UTF-16 buffer into UTF-8 tags, languagesJSON
 * writes such tags as an array literal, and fillTemplate sets a literal of that kind into the
 * page's script. The functions share only constant tables, so calls do not affect one another.
 */
#include "texts.h"

#include <algorithm>
#include <array>

#include "links.h"

namespace tonewick {
namespace {

// One row of a lookup table: the locale tag, compared exactly and with case, and the question to
// show for it.
struct prompt {
  std::string_view locale, text;
};

// Changes only ASCII letters, so the result does not depend on the C locale and the bytes of
// multi-byte UTF-8 characters stay as they are.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Each branch takes the code points that fit its payload of 7, 11, 16 or 21 bits. U+20AC takes the
// third: 0x20AC >> 12 is 2, giving E2, then 82 and AC. Surrogates are not tested for here; utf8
// replaces them before it calls.
void appendUTF8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | c >> 6));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | c >> 12));
    out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | c >> 18));
    out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Length of the well-formed UTF-8 sequence at the start of s, or 0.
std::size_t sequence(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  // The bound is tested before the byte is read, so a sequence cut off by the end of s gives 0
  // instead of a read past it.
  const auto tail = [&](std::size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  // Needs a non-empty s; appendString calls only while bytes remain.
  const unsigned char c = b(0);
  if (c < 0x80) return 1;
  // C0 and C1 could only begin overlong forms of ASCII, so two-byte sequences start at C2. A stray
  // continuation byte, 80 to BF, matches no range and reaches the final return 0.
  if (c >= 0xC2 && c <= 0xDF) return tail(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!tail(1) || !tail(2)) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;   // overlong
    if (c == 0xED && b(1) >= 0xA0) return 0;  // a surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!tail(1) || !tail(2) || !tail(3)) return 0;
    if (c == 0xF0 && b(1) < 0x90) return 0;   // overlong
    if (c == 0xF4 && b(1) >= 0x90) return 0;  // beyond U+10FFFF
    return 4;
  }
  return 0;
}

void appendEscape(std::string& out, unsigned code) {
  static constexpr char digits[] = "0123456789abcdef";
  out.append("\\u");
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(digits[code >> shift & 0xF]);
}

// A JSON string that can also stand inside script source: <, >, & and the two
// line separators escaped. A byte that is not well-formed UTF-8 (which a list
// read from Windows never holds) becomes U+FFFD so the output stays valid.
void appendString(std::string& out, std::string_view s) {
  out.push_back('"');
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t n = sequence(s.substr(i));
    if (n == 0) {
      appendEscape(out, 0xFFFD);
      ++i;
      continue;
    }
    const char c = s[i];
    // U+2028 and U+2029 are E2 80 A8 and E2 80 A9 in UTF-8. Testing n == 3 first guarantees that
    // s[i + 2] exists. This must come before the n > 1 branch, which would copy them unescaped.
    if (n == 3 && s.substr(i, 2) == "\xE2\x80" && (s[i + 2] == '\xA8' || s[i + 2] == '\xA9')) {
      appendEscape(out, s[i + 2] == '\xA8' ? 0x2028 : 0x2029);
    } else if (n > 1) {
      out.append(s.substr(i, n));
    } else if (c == '"') {
      out.append("\\\"");
    } else if (c == '\\') {
      out.append("\\\\");
    } else if (c == '\b') {
      out.append("\\b");
    } else if (c == '\f') {
      out.append("\\f");
    } else if (c == '\n') {
      out.append("\\n");
    } else if (c == '\r') {
      out.append("\\r");
    } else if (c == '\t') {
      out.append("\\t");
    } else if (static_cast<unsigned char>(c) < 0x20 || c == '<' || c == '>' || c == '&') {
      appendEscape(out, static_cast<unsigned char>(c));
    } else {
      out.push_back(c);
    }
    i += n;
  }
  out.push_back('"');
}

}  // namespace

// Two lines joined by one line feed in each question; "%d" stands for the channel.
constexpr platformTexts windowsTexts{
    "Tonewick could not start. Check Microsoft Edge WebView2 Runtime and extract the complete "
    "ZIP.",
    "Tonewick를 시작할 수 없어요. Microsoft Edge WebView2 Runtime을 확인하고 ZIP을 모두 풀어 "
    "주세요.",
    "Tonewickを起動できません。Microsoft Edge WebView2 "
    "Runtimeを確認し、ZIPをすべて展開してください。",
    "无法启动 Tonewick。请检查 Microsoft Edge WebView2 Runtime 并完整解压 ZIP。",
    "無法啟動 Tonewick。請檢查 Microsoft Edge WebView2 Runtime 並完整解壓縮 ZIP。",
    "Connect channel %d on the Windows default recording device?\n"
    "Everyone in this room can hear your input.",
    "Windows 기본 녹음 장치의 %d번 채널을 연결할까요?\n"
    "방에 있는 모두가 이 소리를 들을 수 있어요.",
    "Windowsの既定の録音機器のチャンネル%dを接続しますか？\n"
    "ルームの全員に音が聞こえます。",
    "连接 Windows 默认录音设备的通道 %d？\n"
    "房间内所有人都能听到。",
    "連接 Windows 預設錄音裝置的聲道 %d？\n"
    "房間內所有人都能聽到。",
    "windows",
};

// The sound server's default source is the system's, whichever server runs it.
constexpr platformTexts linuxTexts{
    "Tonewick could not start. Check that a display is available and that the WebKitGTK "
    "package (libwebkit2gtk-4.1-0) is installed.",
    "Tonewick를 시작할 수 없어요. 화면(디스플레이)을 쓸 수 있는지, WebKitGTK "
    "패키지(libwebkit2gtk-4.1-0)가 설치되어 있는지 확인해 주세요.",
    "Tonewickを起動できません。ディスプレイが使えること、WebKitGTK "
    "パッケージ（libwebkit2gtk-4.1-0）がインストールされていることを確認してください。",
    "无法启动 Tonewick。请检查显示器是否可用，以及是否已安装 WebKitGTK "
    "软件包（libwebkit2gtk-4.1-0）。",
    "無法啟動 Tonewick。請檢查顯示器是否可用，以及是否已安裝 WebKitGTK "
    "套件（libwebkit2gtk-4.1-0）。",
    "Connect channel %d on the system's default recording device?\n"
    "Everyone in this room can hear your input.",
    "시스템 기본 녹음 장치의 %d번 채널을 연결할까요?\n"
    "방에 있는 모두가 이 소리를 들을 수 있어요.",
    "システムの既定の録音機器のチャンネル%dを接続しますか？\n"
    "ルームの全員に音が聞こえます。",
    "连接系统默认录音设备的通道 %d？\n"
    "房间内所有人都能听到。",
    "連接系統預設錄音裝置的聲道 %d？\n"
    "房間內所有人都能聽到。",
    "linux",
};

// The first tag with a known language wins and unknown ones are passed over: "fr-FR", "ja-JP"
// gives Japanese. An empty list, or one with no known language, gives English.
language textLanguage(std::span<const std::string> languages) {
  for (const std::string& tag : languages) {
    const std::string text = lower(tag);
    // Without a hyphen find returns npos and substr keeps the whole tag, so "ko" and "ko-KR" are
    // treated alike.
    const std::string_view first = std::string_view(text).substr(0, text.find('-'));
    if (first == "ko") return language::korean;
    if (first == "ja") return language::japanese;
    if (first == "en") return language::english;
    if (first == "zh") {
      // Traditional is recognised by its script subtag, as in "zh-Hant-HK", or by one of three
      // whole region tags. Other Chinese tags, plain "zh" among them, count as simplified.
      if (text.find("hant") != std::string::npos || text == "zh-tw" || text == "zh-hk" ||
          text == "zh-mo")
        return language::traditional;
      return language::simplified;
    }
  }
  return language::english;
}

std::string_view launchFailure(std::span<const std::string> languages, const platformTexts& texts) {
  switch (textLanguage(languages)) {
    case language::korean:
      return texts.failureKorean;
    case language::japanese:
      return texts.failureJapanese;
    case language::simplified:
      return texts.failureSimplified;
    case language::traditional:
      return texts.failureTraditional;
    case language::english:
      break;
  }
  return texts.failureEnglish;
}

// Keeps the order of the list, which carries the user's preference, and gives "[]" for an empty
// one. Each tag is quoted and escaped by appendString, so the result can stand in script source.
std::string languagesJSON(std::span<const std::string> languages) {
  std::string out = "[";
  for (std::size_t i = 0; i < languages.size(); ++i) {
    if (i > 0) out.push_back(',');
    appendString(out, languages[i]);
  }
  out.push_back(']');
  return out;
}

std::string utf8(std::u16string_view text) {
  std::string out;
  // A first guess of one byte per unit, exact for ASCII; a Korean syllable takes three, and the
  // string then grows as needed.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    // A high surrogate counts only with a low one right after it, and the bound is tested before
    // that unit is read. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      appendUTF8(out, 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) +
                          (static_cast<char32_t>(text[i + 1]) - 0xDC00));
      // The low half has been used up with the high one; without this step it would be read again
      // as a lone surrogate.
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // Half a pair on its own has no UTF-8 form. Only this unit is replaced, and the next is read
      // afresh.
      appendUTF8(out, 0xFFFD);
    } else {
      appendUTF8(out, c);
    }
  }
  return out;
}

// size counts UTF-16 units with the NULs included. For "ko-KR", NUL, "en-US", NUL, NUL it is 13:
// units 5 and 11 each close a tag, and at unit 12 i equals start, which ends the list. A last
// piece with no NUL inside size is left out.
std::vector<std::string> splitLanguages(std::span<const char16_t> buffer, std::uint32_t size) {
  std::vector<std::string> list;
  // The buffer holds languageBufferUnits units; a size beyond it or beyond the view is refused.
  if (size > languageBufferUnits || size > buffer.size()) return list;
  std::size_t start = 0;
  for (std::size_t i = 0; i < size; ++i) {
    if (buffer[i] != u'\0') continue;
    if (i == start) break;  // the closing double NUL, or a NUL at unit 0
    list.push_back(utf8(std::u16string_view(buffer.data() + start, i - start)));
    start = i + 1;
  }
  return list;
}

namespace {

// The consent question on a chosen device; "%d" the channel, "%s" the device.
constexpr std::array<prompt, 5> devicePrompts{{
    {"en",
     "Connect channel %d on \"%s\"?\n"
     "Everyone in this room can hear your input."},
    {"ko",
     "\"%s\"의 %d번 채널을 연결할까요?\n"
     "방에 있는 모두가 이 소리를 들을 수 있어요."},
    {"ja",
     "「%s」のチャンネル%dを接続しますか？\n"
     "ルームの全員に音が聞こえます。"},
    {"zh-CN",
     "连接“%s”的通道 %d？\n"
     "房间内所有人都能听到。"},
    {"zh-TW",
     "連接「%s」的聲道 %d？\n"
     "房間內所有人都能聽到。"},
}};

}  // namespace

// An empty name stands for the default device, whose question comes from the platform's own texts
// through the other overload.
std::string promptText(std::string_view locale, std::int64_t channel, const platformTexts& texts,
                       std::string_view deviceName) {
  if (deviceName.empty()) return promptText(locale, channel, texts);
  // The first row is the fallback for an unknown locale, so English must stay at index 0 of
  // devicePrompts.
  std::string_view text = devicePrompts[0].text;
  for (const prompt& p : devicePrompts) {
    if (p.locale == locale) text = p.text;
  }
  // One pass over the template, so that a "%d" inside the name stays as it is.
  std::string out;
  // The placeholders may come in either order, as the Korean text needs with the device before the
  // channel. At the last byte substr gives a single character, which matches neither placeholder.
  // Copying byte by byte is sound because '%' never occurs inside a multi-byte UTF-8 character.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.substr(i, 2) == "%d") {
      out.append(std::to_string(channel));
      ++i;
    } else if (text.substr(i, 2) == "%s") {
      out.append(deviceName);
      ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string promptText(std::string_view locale, std::int64_t channel, const platformTexts& texts) {
  const std::array<prompt, 4> prompts{{
      {"ko", texts.promptKorean},
      {"ja", texts.promptJapanese},
      {"zh-CN", texts.promptSimplified},
      {"zh-TW", texts.promptTraditional},
  }};
  // English has no row in the table: it is what remains when no locale matches.
  std::string_view text = texts.promptEnglish;
  for (const prompt& p : prompts) {
    if (p.locale == locale) text = p.text;
  }
  std::string out(text);
  // Each platform question must contain "%d": were it absent, at would be npos and replace would
  // throw std::out_of_range. Only the first one is filled in.
  const std::size_t at = out.find("%d");
  out.replace(at, 2, std::to_string(channel));
  return out;
}

std::string fillTemplate(std::string_view script, std::string_view app,
                         std::string_view languagesJSON, const platformTexts& texts) {
  std::string_view origin = app;
  // The text searched for is the default address without its last character, so the new origin
  // must lose its closing slash too; the script's own character after the origin then stays in
  // place.
  if (origin.ends_with('/')) origin.remove_suffix(1);
  std::string platform(1, '"');
  // Put between quotes without escaping, so pagePlatform must be a plain word such as "linux".
  platform.append(texts.pagePlatform).push_back('"');
  // Each found in the script as given, so that no filled-in text is filled in
  // again; no two of them can overlap.
  struct edit {
    std::size_t at;
    std::string_view what, with;
  };
  std::array<edit, 3> edits{{
      {0, defaultAppURL.substr(0, defaultAppURL.size() - 1), origin},
      {0, "/*LANGUAGES*/[]", languagesJSON},
      {0, platformMarker, platform},
  }};
  // Finds the first occurrence only; a later repeat of the same marker stays in the script as it
  // is.
  for (edit& e : edits) e.at = script.find(e.what);
  // Sorting by position lets one forward pass copy the script, whatever order the markers stand
  // in. A marker that was not found has npos, the largest value, and so sorts last, which is why
  // the loop below may stop at the first one.
  std::sort(edits.begin(), edits.end(), [](const edit& a, const edit& b) { return a.at < b.at; });
  std::string out;
  // Index just past the part of the script already dealt with. A 15-character marker found at 1
  // copies one character, adds its replacement and moves done to 16.
  std::size_t done = 0;
  for (const edit& e : edits) {
    if (e.at == std::string_view::npos) break;
    out.append(script.substr(done, e.at - done)).append(e.with);
    done = e.at + e.what.size();
  }
  // The rest after the last marker; with no marker found done is still 0 and the script comes back
  // unchanged.
  out.append(script.substr(done));
  return out;
}

// --- A later launch that finds the running program unanswering ---------------

std::string_view alreadyRunning(std::span<const std::string> languages) {
  switch (textLanguage(languages)) {
    case language::korean:
      return "Tonewick가 이미 실행 중이지만 응답하지 않아요. Tonewick를 닫고 다시 시도해 주세요.";
    case language::japanese:
      return "Tonewickはすでに起動していますが、応答しません。Tonewickを終了してから、もう一度お試"
             "し"
             "ください。";
    case language::simplified:
      return "Tonewick 已在运行，但没有响应。请关闭 Tonewick 后重试。";
    case language::traditional:
      return "Tonewick 已在執行，但沒有回應。請關閉 Tonewick 後再試一次。";
    case language::english:
      break;
  }
  return "Tonewick is already running but does not answer. Close it and try again.";
}

// --- The stopped page and the permission questions ---------------------------
namespace {

// The constants below fill this by position. The four questions have the same type, so a changed
// order here would still compile and show the wrong question.
struct recoveryTexts {
  stoppedWords stopped;
  std::string_view microphone, camera, both, notifications;
};

// The count of three and the minute are written out in each of the five languages, not filled in,
// so a change to either must be made in all of them.
constexpr recoveryTexts recoveryEnglish{
    {"Tonehall stopped unexpectedly",
     "Tonewick started it again three times within a minute and then stopped trying. Try again "
     "when you are ready."},
    "Allow Tonehall to use your microphone?",
    "Allow Tonehall to use your camera?",
    "Allow Tonehall to use your microphone and camera?",
    "Allow Tonehall to show notifications?"};
constexpr recoveryTexts recoveryKorean{
    {"Tonehall이 예기치 않게 중지됐어요",
     "1분 안에 세 번 다시 시작했지만 계속 중지돼서 멈췄어요. 준비되면 다시 시도해 주세요."},
    "Tonehall이 마이크를 사용하도록 허용할까요?",
    "Tonehall이 카메라를 사용하도록 허용할까요?",
    "Tonehall이 마이크와 카메라를 사용하도록 허용할까요?",
    "Tonehall이 알림을 표시하도록 허용할까요?"};
constexpr recoveryTexts recoveryJapanese{{"Tonehallが予期せず停止しました",
                                          "1分以内に3回再起動しましたが、停止が続いたため中止しまし"
                                          "た。準備ができたら再試行してください。"},
                                         "Tonehallにマイクの使用を許可しますか？",
                                         "Tonehallにカメラの使用を許可しますか？",
                                         "Tonehallにマイクとカメラの使用を許可しますか？",
                                         "Tonehallに通知の表示を許可しますか？"};
constexpr recoveryTexts recoverySimplified{
    {"Tonehall 意外停止", "Tonewick 在一分钟内重新启动了三次，已停止尝试。准备好后请重试。"},
    "允许 Tonehall 使用你的麦克风吗？",
    "允许 Tonehall 使用你的摄像头吗？",
    "允许 Tonehall 使用你的麦克风和摄像头吗？",
    "允许 Tonehall 显示通知吗？"};
constexpr recoveryTexts recoveryTraditional{
    {"Tonehall 意外停止", "Tonewick 在一分鐘內重新啟動了三次，已停止嘗試。準備好後請重試。"},
    "允許 Tonehall 使用你的麥克風嗎？",
    "允許 Tonehall 使用你的相機嗎？",
    "允許 Tonehall 使用你的麥克風和相機嗎？",
    "允許 Tonehall 顯示通知嗎？"};

// The reference stays valid for the whole run, since it names one of the constants above.
const recoveryTexts& recoveryFor(language lang) {
  switch (lang) {
    case language::korean:
      return recoveryKorean;
    case language::japanese:
      return recoveryJapanese;
    case language::simplified:
      return recoverySimplified;
    case language::traditional:
      return recoveryTraditional;
    case language::english:
      break;
  }
  return recoveryEnglish;
}

}  // namespace

stoppedWords stoppedTexts(language lang) {
  return recoveryFor(lang).stopped;
}

// Asking for both devices has a sentence of its own and is not joined from two. Notifications
// leaves the switch and takes the final return.
std::string_view permissionText(language lang, permissionQuestion question) {
  const recoveryTexts& t = recoveryFor(lang);
  switch (question) {
    case permissionQuestion::microphone:
      return t.microphone;
    case permissionQuestion::camera:
      return t.camera;
    case permissionQuestion::microphoneAndCamera:
      return t.both;
    case permissionQuestion::notifications:
      break;
  }
  return t.notifications;
}
// --- End of the stopped page and the permission questions --------------------

}  // namespace tonewick
