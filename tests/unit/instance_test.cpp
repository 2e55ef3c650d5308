#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "stream.h"

namespace tonewick {
namespace {

// Room ids are 32 lowercase hex digits; a case below shows that 32 capital A's name no room.
const std::string id = "0123456789abcdef0123456789abcdef";
const std::string app(appURL);

// Anything but exactly one argument of at most forwardLimit characters is sent as "", which land
// answers by raising the window. A link with a second argument beside it is therefore dropped
// whole, not cut down to the link.
TEST(ForwardedText, TheCommandLineRuleOfOneArgument) {
  const std::string longest(forwardLimit, 'x');
  const struct {
    std::vector<std::string> args;
    std::string sent;
  } cases[] = {
      {{}, ""},
      {{"tonewick://join/" + id}, "tonewick://join/" + id},
      {{"anything"}, "anything"},  // judged by the running program, not here
      {{"--flag", "tonewick://join/" + id}, ""},
      {{"tonewick://join/" + id, "x"}, ""},
      {{longest}, longest},
      {{longest + "x"}, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(forwardedText(c.args), c.sent) << testing::PrintToString(c.args);
}

// The text decides first and the current address second: without a valid room the window is only
// raised, wherever it is. With one, a main document, whatever its fragment, joins in place, while
// a query or another page means navigating.
TEST(Land, RoomLinksJoinOnTheMainDocumentAndNavigateElsewhere) {
  const std::string room = app + "#" + id;
  const struct {
    std::string text, current;
    arrival what;
    std::string address;
  } cases[] = {
      // Every launch-link form, on the application's main document.
      {"tonewick://join/" + id, app, arrival::join, ""},
      {"tonehall://join/" + id, app + "#ffffffffffffffffffffffffffffffff", arrival::join, ""},
      {std::string(defaultAppURL) + "r/" + id, app + "#", arrival::join, ""},
      {std::string(siteURL) + "#" + id, app, arrival::join, ""},
      // Not the main document: the room's address, as at start-up.
      {"tonewick://join/" + id, "", arrival::navigate, room},
      {"tonewick://join/" + id, app + "check.html", arrival::navigate, room},
      {"tonewick://join/" + id, app + "?x=1", arrival::navigate, room},
      {"tonewick://join/" + id, "https://elsewhere.example/", arrival::navigate, room},
      // No room: the window comes to the front, nothing more.
      {"", app, arrival::raise, ""},
      {"", "", arrival::raise, ""},
      {"tonewick://join/" + id + "/", app, arrival::raise, ""},
      {" tonewick://join/" + id, app, arrival::raise, ""},
      {"TONEWICK://join/" + id, app, arrival::raise, ""},
      {"tonewick://join/" + std::string(32, 'A'), "", arrival::raise, ""},
      {"tonewick://join/", app, arrival::raise, ""},
      {"javascript:alert(1)", app, arrival::raise, ""},
      {room, "", arrival::raise, ""},  // no prefix is formed from appURL when it differs
  };
  for (const auto& c : cases) {
    if (c.text == room && app == defaultAppURL) continue;  // then it is a prefix
    const landing l = land(c.text, c.current);
    EXPECT_EQ(l.what, c.what) << c.text << " on " << c.current;
    EXPECT_EQ(l.address, c.address) << c.text << " on " << c.current;
    // The room is filled in for joining and navigating alike, while the address is set only for
    // navigating.
    EXPECT_EQ(l.room, c.what == arrival::raise ? "" : id) << c.text;
  }
}

// The origin passed in decides both the address formed and which page counts as the main document.
// It does not add a launch-link form: that origin's own room address, given as text, only raises
// the window.
TEST(Land, TheRoomAddressIsFormedFromTheOriginInForce) {
  const std::string other = "https://staging.example/";
  const landing l = land("tonehall://join/" + id, "", other);
  EXPECT_EQ(l.what, arrival::navigate);
  EXPECT_EQ(l.address, other + "#" + id);
  EXPECT_EQ(land("tonehall://join/" + id, other + "#" + id, other).what, arrival::join);
  EXPECT_EQ(land(other + "#" + id, "", other).what, arrival::raise);
}

TEST(JoinText, IsTheShellOpWithAnEmptyToken) {
  // The empty token still keeps its place between the separators, hence the two colons in a row.
  EXPECT_EQ(compose(shellOp::join, "", id), "join::" + id);
  EXPECT_EQ(text(shellOp::join), "join");
}

// The flag chooses Windows folding of case and separators. Two spellings of one folder must give
// one key, or two copies could run on the same profile without finding each other.
TEST(InstanceKey, OneFolderOneKeyAndSeparateFoldersSeparateKeys) {
  const std::string a = "D:\\Local\\Tonehall\\WebView2";
  EXPECT_EQ(instanceKey(a, true).size(), 16u);
  for (char c : instanceKey(a, true)) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
  // Windows names one folder in either case and with either separator.
  EXPECT_EQ(instanceKey(a, true), instanceKey("d:\\local\\TONEHALL\\webview2", true));
  EXPECT_EQ(instanceKey(a, true), instanceKey("D:/Local/Tonehall/WebView2", true));
  // Linux does not fold.
  EXPECT_NE(instanceKey("/home/a/.local/share/tonewick", false),
            instanceKey("/home/A/.local/share/tonewick", false));
  EXPECT_NE(instanceKey(a, true), instanceKey("D:\\Local2\\Tonehall\\WebView2", true));
  EXPECT_NE(instanceKey("", true), instanceKey(a, true));
  // FNV-1a 64 of "a": a known value, so the names stay the same across builds.
  EXPECT_EQ(instanceKey("a", false), "af63dc4c8601ec8c");
  // Folding comes before hashing: "A" becomes "a" and so gives the same known value as the line
  // above.
  EXPECT_EQ(instanceKey("A", true), "af63dc4c8601ec8c");
}

TEST(InstanceKey, WindowsNamesLieInTheSessionNamespace) {
  const std::string a = "D:\\Local\\Tonehall\\WebView2";
  EXPECT_EQ(lockName(a), "Local\\Tonewick-" + instanceKey(a, true));
  EXPECT_EQ(windowName(a), "Local\\Tonewick-" + instanceKey(a, true) + "-window");
  EXPECT_NE(lockName(a), lockName("C:\\Users\\Ada\\AppData\\Local\\Tonehall\\WebView2"));
}

// The p before the key keeps the last element of the id from starting with a digit, as a hex key
// can.
TEST(ApplicationId, TheDesktopIdForTheDefaultProfileOnly) {
  const std::string home = "/home/ada/.local/share/tonewick";
  EXPECT_EQ(applicationId(home, home), "com.tonehall.Tonewick");
  const std::string other = "/tmp/run1/data/tonewick";
  EXPECT_EQ(applicationId(other, home), "com.tonehall.Tonewick.p" + instanceKey(other, false));
  EXPECT_NE(applicationId(other, home), applicationId("/tmp/run2/data/tonewick", home));
}

// The bytes of units, little-endian.
std::vector<std::byte> bytes(const std::u16string& units) {
  std::vector<std::byte> out;
  for (char16_t u : units) {
    // Low byte first: the unit 0xbc29 becomes 29 bc.
    out.push_back(static_cast<std::byte>(u & 0xff));
    out.push_back(static_cast<std::byte>(u >> 8));
  }
  return out;
}

// The limit counts units without the closing NUL, so forwardLimit units plus the NUL still pass. A
// lone NUL is a valid empty text, while no bytes at all is a refusal, which is why the expected
// value is an optional.
TEST(CopyData, TakesOnlyOurTagAndOneNulTerminatedTextWithinTheLimit) {
  const std::u16string link = u"tonewick://join/0123456789abcdef0123456789abcdef";
  const std::u16string nul(1, u'\0');
  const std::u16string longest(forwardLimit, u'x');
  std::vector<std::byte> odd = bytes(link + nul);
  // The link has 48 units, 49 with its NUL, which makes 98 bytes; the extra one leaves 99, half a
  // unit too many.
  odd.push_back(std::byte{0});
  const struct {
    const char* name;
    std::uintptr_t tag;
    std::vector<std::byte> data;
    std::optional<std::string> text;
  } cases[] = {
      {"a link", copyDataTag, bytes(link + nul), "tonewick://join/" + id},
      {"no link", copyDataTag, bytes(nul), ""},
      {"the longest", copyDataTag, bytes(longest + nul), std::string(forwardLimit, 'x')},
      {"one unit too long", copyDataTag, bytes(longest + u"x" + nul), std::nullopt},
      {"another tag", copyDataTag + 1, bytes(link + nul), std::nullopt},
      {"tag 0", 0, bytes(link + nul), std::nullopt},
      {"no NUL", copyDataTag, bytes(link), std::nullopt},
      {"an odd byte count", copyDataTag, odd, std::nullopt},
      {"nothing", copyDataTag, {}, std::nullopt},
      {"a NUL inside", copyDataTag, bytes(u"ab" + nul + u"cd" + nul), std::nullopt},
      {"two NULs", copyDataTag, bytes(link + nul + nul), std::nullopt},
      {"a lone high surrogate", copyDataTag, bytes(u"a\xd800" + nul), std::nullopt},
      {"a lone low surrogate", copyDataTag, bytes(u"\xdc00z" + nul), std::nullopt},
      {"a pair", copyDataTag, bytes(u"\xd83c\xdfb8" + nul), "\xf0\x9f\x8e\xb8"},
      {"Hangul", copyDataTag, bytes(u"\xbc29" + nul), "\xeb\xb0\xa9"},
  };
  // The surrogate pair d83c dfb8 joins to U+1F3B8, which is the four bytes f0 9f 8e b8 in UTF-8.
  for (const auto& c : cases) EXPECT_EQ(copyDataText(c.tag, c.data), c.text) << c.name;
}

TEST(CopyData, WhatTheSenderWritesTheReceiverReads) {
  for (const std::string& text :
       {std::string("tonewick://join/") + id, std::string(),
        std::string("\xeb\xb0\xa9 \xf0\x9f\x8e\xb8"), std::string(forwardLimit, 'y')}) {
    const std::u16string units = copyDataUnits(text);
    // Even an empty text yields its NUL, so an empty result can only mean refusal. ASSERT leaves
    // the test here, because back() on an empty string is undefined.
    ASSERT_FALSE(units.empty()) << text;
    EXPECT_EQ(units.back(), u'\0');
    EXPECT_EQ(copyDataText(copyDataTag, bytes(units)), text);
  }
  EXPECT_TRUE(copyDataUnits(std::string(forwardLimit + 1, 'y')).empty());
  // Not UTF-8: a cut sequence, an overlong form, an encoded surrogate.
  for (const char* bad : {"\xeb\xb0", "\xc0\xaf", "\xed\xa0\x80", "\xf5\x80\x80\x80"})
    EXPECT_TRUE(copyDataUnits(bad).empty()) << bad;
}

// The running window's owner must run the image of the later launch.
TEST(SameImage, OneImageHoweverItsPathIsWritten) {
  const std::string exe = "C:\\Users\\Ann\\AppData\\Local\\Programs\\Tonewick\\Tonewick.exe";
  const struct {
    std::string other;
    bool same;
  } cases[] = {
      {exe, true},
      {"c:\\users\\ann\\appdata\\local\\programs\\tonewick\\TONEWICK.EXE", true},
      {"\\\\?\\" + exe, true},
      {"C:/Users/Ann/AppData/Local/Programs/Tonewick/Tonewick.exe", true},
      {"C:\\Users\\Ann\\\\AppData\\Local\\Programs\\Tonewick\\Tonewick.exe", true},
      {"C:\\Users\\Ann\\AppData\\Local\\Programs\\Tonewick\\squat.exe", false},
      {"D:\\Users\\Ann\\AppData\\Local\\Programs\\Tonewick\\Tonewick.exe", false},
      {"C:\\Users\\Ann\\AppData\\Local\\Programs\\Tonewick\\Tonewick.exe.bak", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sameImage(exe, c.other), c.same) << c.other;
    EXPECT_EQ(sameImage(c.other, exe), c.same) << c.other;
  }
  EXPECT_FALSE(sameImage("", ""));
  EXPECT_TRUE(sameImage("\\\\?\\UNC\\host\\share\\Tonewick.exe", "\\\\HOST\\share\\tonewick.exe"));
  EXPECT_FALSE(sameImage("\\\\host\\share\\Tonewick.exe", "\\host\\share\\Tonewick.exe"))
      << "a network path is not a path on the current drive";
  // Letters beyond ASCII are compared as written.
  EXPECT_FALSE(sameImage("C:\\Ä\\Tonewick.exe", "C:\\ä\\Tonewick.exe"));
}

}  // namespace
}  // namespace tonewick
