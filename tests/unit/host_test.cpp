// The start-up and navigation decisions of the Windows program.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "fake_shell.h"
#include "host.h"

namespace tonewick {
namespace {

// The trailing slash matters: the cases append page names or "#" straight to this text, with no
// separator of their own.
const std::string app = "https://app.tonehall.com/";
const std::string room = "0123456789abcdef0123456789abcdef";

// Addresses are judged as exact text, not as parsed URLs. Port 443 is the default for https, so
// the :443 case leads a browser to the same page, yet it is refused; so is the application's
// address placed inside another site's query.
TEST(AllowedNavigation, TheMainDocumentAndExactlyTwoOtherPages) {
  const struct {
    std::string address;
    bool allowed;
  } cases[] = {
      {app, true},
      {app + "#" + room, true},
      {app + "check.html", true},
      {app + "account-info.html", true},
      // The same pages with anything added are other addresses.
      {app + "check.html?x=1", false},
      {app + "check.html#top", false},
      {app + "account-info.html/", false},
      {app + "account-info.htm", false},
      {app + "CHECK.html", false},
      {app + "r/" + room, false},
      {app + "other.html", false},
      {"https://app.tonehall.com:443/check.html", false},
      {"http://app.tonehall.com/check.html", false},
      {"https://tonehall.com/check.html", false},
      {"https://evil.example/check.html", false},
      {"https://evil.example/?" + app + "check.html", false},
      {"", false},  // an address that could not be read
      {"about:blank", false},
  };
  for (const auto& c : cases) EXPECT_EQ(allowedNavigation(c.address, app), c.allowed) << c.address;
}

// The origin is the second argument, with no built-in one beside it: under the staging origin even
// the usual application's main document is refused.
TEST(AllowedNavigation, FollowsTheGivenApplicationOrigin) {
  const std::string staging = "https://staging.example/";
  EXPECT_TRUE(allowedNavigation(staging + "check.html", staging));
  EXPECT_TRUE(allowedNavigation(staging + "account-info.html", staging));
  EXPECT_FALSE(allowedNavigation(app + "check.html", staging));
  EXPECT_FALSE(allowedNavigation(app, staging));
}

// The two functions fit together: a bare file name has the folder "", and joining to "" adds no
// separator, so the result stays relative rather than pointing at a root. Joining to "C:\" keeps
// the one separator already there.
TEST(Paths, FolderOfAnExecutableAndJoining) {
  EXPECT_EQ(folderOf("C:\\Program Files\\Tonewick\\Tonewick.exe"), "C:\\Program Files\\Tonewick");
  EXPECT_EQ(folderOf("Z:/tmp/run/Tonewick.exe"), "Z:/tmp/run");
  EXPECT_EQ(folderOf("Tonewick.exe"), "");
  EXPECT_EQ(joinPath("C:\\Tonewick", "WebView2Loader.dll"), "C:\\Tonewick\\WebView2Loader.dll");
  EXPECT_EQ(joinPath("C:\\", "tonewick-icon.png"), "C:\\tonewick-icon.png");
  EXPECT_EQ(joinPath("", "tonewick-icon.png"), "tonewick-icon.png");
}

TEST(ProfileFolder, UnderTheLocalApplicationDataFolder) {
  EXPECT_EQ(profileFolder("D:\\Local"), "D:\\Local\\Tonehall\\WebView2");
  EXPECT_EQ(profileFolder("D:\\Local\\"), "D:\\Local\\Tonehall\\WebView2");
  EXPECT_EQ(profileFolder("C:\\Users\\민수\\AppData\\Local"),
            "C:\\Users\\민수\\AppData\\Local\\Tonehall\\WebView2");
  // Without a base folder there is no profile folder at all, rather than a path relative to
  // wherever the program was started.
  EXPECT_EQ(profileFolder(""), std::nullopt);
}

TEST(IconUsable, MoreThanEightBytes) {
  EXPECT_FALSE(iconUsable(0));
  EXPECT_FALSE(iconUsable(8));
  EXPECT_TRUE(iconUsable(9));
}

// The pump reads a message's text only for the application's main document, and
// then takes it unchanged.
TEST(Incoming, ReadsTheTextOnlyFromTheMainDocument) {
  const struct {
    std::string source;
    bool read;
  } cases[] = {
      {std::string(appURL), true},
      {std::string(appURL) + "#" + room, true},
      {std::string(appURL) + "check.html", false},  // a page we allow, not the main document
      {"https://evil.example/", false},
      {"", false},
  };
  // A new shell and controller for each case, so a session opened by one case cannot change the
  // counts of the next.
  for (const auto& c : cases) {
    fakes::fakeShell out;
    controller pump(out, waker{});
    int reads = 0;
    // The text comes through a callable, so the count of its runs shows whether the source was
    // judged before anything was read.
    pump.incoming(c.source, [&] {
      ++reads;
      return fakes::pageMessage("open", fakes::tokenA);
    });
    EXPECT_EQ(reads, c.read ? 1 : 0) << c.source;
    // One consent question and an active session show that the open message took effect, not
    // merely that its text was fetched.
    EXPECT_EQ(out.consentAsks, c.read ? 1 : 0) << c.source;
    EXPECT_EQ(pump.activeSession != nullptr, c.read) << c.source;
  }
}

}  // namespace
}  // namespace tonewick
