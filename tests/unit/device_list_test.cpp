// The controller's side of the device list: "devices" answered with or without a
// session, one listing at a time, the watch of a waiting picker, and the consent
// question naming the chosen device.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_shell.h"
#include "session.h"

namespace tonewick {
namespace {

using namespace fakes;

const std::vector<deviceInfo> twoDevices = {
    {"usb", "Scarlett \"2i2\"", 2, false},
    {"builtin", "Built-in", 1, true},
};
const std::string twoDevicesJSON =
    R"([{"id":"builtin","name":"Built-in","channels":1,"default":true},)"
    R"({"id":"usb","name":"Scarlett \"2i2\"","channels":2,"default":false}])";

std::string withDevice(std::string_view op, std::string_view token, std::int64_t channel,
                       std::string_view locale, std::string_view device) {
  std::string text = pageMessage(op, token, channel, locale);
  text.pop_back();
  return text + ",\"device\":\"" + std::string(device) + "\"}";
}

class deviceList : public ::testing::Test {
 protected:
  fakeShell out;
  controller b{out, countWake};

  void ask(const std::string& token) { b.incoming(appURL, pageMessage("devices", token)); }
};

TEST_F(deviceList, AnsweredWithoutASessionAndStartsNothing) {
  ask(tokenA);
  EXPECT_EQ(out.listings, 1);
  EXPECT_TRUE(out.posts.empty());
  b.listed(twoDevices);
  EXPECT_EQ(out.posts, std::vector<std::string>{"devices:" + tokenA + ":" + twoDevicesJSON});
  EXPECT_FALSE(b.activeSession);
  EXPECT_EQ(out.consentAsks, 0);
  EXPECT_TRUE(out.started.empty());
}

TEST_F(deviceList, AnsweredDuringASessionWhichGoesOn) {
  b.incoming(appURL, pageMessage("open", tokenB));
  const std::shared_ptr<session> s = b.activeSession;
  ASSERT_TRUE(s);
  ask(tokenA);
  b.listed(twoDevices);
  EXPECT_EQ(out.posts.back(), "devices:" + tokenA + ":" + twoDevicesJSON);
  EXPECT_EQ(b.activeSession, s);
  EXPECT_FALSE(s->stopped());
}

TEST_F(deviceList, OneListingAtATimeAnswersEveryoneWhoAsked) {
  ask(tokenA);
  ask(tokenA);
  ask(tokenB);
  EXPECT_EQ(out.listings, 1);
  b.listed(twoDevices);
  EXPECT_EQ(out.posts, (std::vector<std::string>{"devices:" + tokenA + ":" + twoDevicesJSON,
                                                 "devices:" + tokenB + ":" + twoDevicesJSON}));
  // A listing that ended is not answered twice, and the next request lists afresh.
  b.listed(twoDevices);
  EXPECT_EQ(out.posts.size(), 2u);
  ask(tokenA);
  EXPECT_EQ(out.listings, 2);
}

TEST_F(deviceList, IgnoredFromAnotherDocumentOrWithABadToken) {
  b.incoming("https://evil.example/", pageMessage("devices", tokenA));
  b.incoming(appURL, pageMessage("devices", "not-a-token"));
  b.incoming(appURL, pageMessage("devices", tokenA.substr(1)));
  EXPECT_EQ(out.listings, 0);
  EXPECT_TRUE(out.watching.empty());
}

TEST_F(deviceList, AListingThatCannotStartAnswersAnEmptyList) {
  out.listingStarts = false;
  ask(tokenA);
  EXPECT_EQ(out.posts, std::vector<std::string>{"devices:" + tokenA + ":[]"});
  out.webview = false;
  ask(tokenB);
  EXPECT_EQ(out.posts.size(), 1u);  // nothing posted without a web view
}

TEST_F(deviceList, AWaitingPickerHearsEachChangeUntilItIsAnswered) {
  ask(tokenA);
  EXPECT_EQ(out.watching, std::vector<bool>{true});
  b.listed(twoDevices);
  const std::vector<deviceInfo> one = {{"builtin", "Built-in", 1, true}};
  b.devicesChanged();
  EXPECT_EQ(out.listings, 2);
  b.listed(one);
  EXPECT_EQ(
      out.posts.back(),
      "devices:" + tokenA + R"(:[{"id":"builtin","name":"Built-in","channels":1,"default":true}])");
  // A change while a listing runs brings one more listing after it, whose list
  // the picker hears too.
  b.devicesChanged();
  b.devicesChanged();
  b.devicesChanged();
  EXPECT_EQ(out.listings, 3);
  b.listed(one);
  EXPECT_EQ(out.listings, 4);
  b.listed(twoDevices);
  EXPECT_EQ(out.posts.back(), "devices:" + tokenA + ":" + twoDevicesJSON);
  EXPECT_EQ(out.posts.size(), 4u);
  // Its "open" ends the watch: changes bring nothing more.
  b.incoming(appURL, pageMessage("open", tokenA));
  EXPECT_EQ(out.watching, (std::vector<bool>{true, false}));
  b.devicesChanged();
  EXPECT_EQ(out.listings, 4);
}

TEST_F(deviceList, StopAndNavigationEndTheWatch) {
  ask(tokenA);
  b.listed(twoDevices);
  b.incoming(appURL, pageMessage("stop", tokenB));  // another token: still watched
  EXPECT_EQ(out.watching, std::vector<bool>{true});
  b.incoming(appURL, pageMessage("stop", tokenA));
  EXPECT_EQ(out.watching, (std::vector<bool>{true, false}));
  ask(tokenB);
  b.listed(twoDevices);
  b.navigationStarting();
  EXPECT_EQ(out.watching, (std::vector<bool>{true, false, true, false}));
  const int listings = out.listings;
  b.devicesChanged();
  EXPECT_EQ(out.listings, listings);
}

TEST_F(deviceList, TheOpenCarriesTheDeviceToTheSession) {
  b.incoming(appURL, withDevice("open", tokenA, 2, "en", "usb"));
  ASSERT_TRUE(b.activeSession);
  EXPECT_EQ(b.activeSession->Device, "usb");
  EXPECT_EQ(b.activeSession->Channel, 2);
  b.stop();
  // An id longer than any listed one is no device's: the open is ignored.
  b.incoming(appURL, withDevice("open", tokenA, 2, "en", std::string(513, 'u')));
  EXPECT_FALSE(b.activeSession);
}

TEST_F(deviceList, TheConsentQuestionNamesTheChosenDevice) {
  const struct {
    std::string device, locale, question;
  } cases[] = {
      {"usb", "en",
       "Connect channel 2 on \"Scarlett \"2i2\"\"?\nEveryone in this room can hear your input."},
      {"usb", "ko",
       "\"Scarlett \"2i2\"\"의 2번 채널을 연결할까요?\n방에 있는 모두가 이 소리를 들을 수 있어요."},
      // The default, by id or by nothing, keeps today's question.
      {"builtin", "en",
       "Connect channel 2 on the Windows default recording device?\n"
       "Everyone in this room can hear your input."},
      {"", "en",
       "Connect channel 2 on the Windows default recording device?\n"
       "Everyone in this room can hear your input."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    out.answer = [](std::string_view) { return false; };
    const int listings = out.listings;
    b.incoming(appURL, withDevice("open", tokenB, 2, c.locale, c.device));
    ASSERT_TRUE(b.activeSession);
    // A named device is looked up first; the default needs no listing.
    if (!c.device.empty()) {
      EXPECT_EQ(out.listings, listings + 1);
      EXPECT_EQ(out.consentAsks, 0);
      b.listed(twoDevices);
    }
    EXPECT_EQ(out.consentAsks, 1);
    out.consentAsks = 0;
    b.consent();
    ASSERT_FALSE(out.boxTexts.empty());
    EXPECT_EQ(out.boxTexts.back(), c.question);
    EXPECT_FALSE(b.activeSession);
  }
}

// The page never listed the device: the question still names it as the system
// does, looked up when the "open" came.
TEST_F(deviceList, ADeviceThePageNeverListedIsNamedByTheSystem) {
  b.incoming(appURL, withDevice("open", tokenA, 1, "en", "usb"));
  ASSERT_EQ(out.listings, 1);
  b.listed(twoDevices);
  ASSERT_EQ(out.consentAsks, 1);
  out.answer = [](std::string_view) { return false; };
  b.consent();
  ASSERT_EQ(out.boxTexts.size(), 1u);
  EXPECT_EQ(
      out.boxTexts[0],
      "Connect channel 1 on \"Scarlett \"2i2\"\"?\nEveryone in this room can hear your input.");
  // The lookup's listing is not a "devices" answer: nobody asked for one.
  for (const std::string& p : out.posts) EXPECT_FALSE(p.starts_with("devices:")) << p;
}

// Only an id the picker would list now opens anything: every other one ends the
// session "device" with no box and nothing started.
TEST_F(deviceList, AnIdThatNamesNoListedDeviceEndsWithDeviceAndNoBox) {
  const std::vector<deviceInfo> reported = {
      {"alsa_input.usb", "Interface", 2, true},
      {"odd", "No channels", 0, false},
  };
  for (const std::string id :
       {"other.source", "victim.monitor", "@DEFAULT_MONITOR@", "@DEFAULT_SOURCE@", "0", "1", "odd",
        "alsa_input.usb ", "ALSA_INPUT.USB"}) {
    SCOPED_TRACE(id);
    out.posts.clear();
    b.incoming(appURL, withDevice("open", tokenA, 1, "en", id));
    ASSERT_TRUE(b.activeSession);
    b.listed(reported);
    EXPECT_FALSE(b.activeSession);
    EXPECT_EQ(out.posts, std::vector<std::string>{"closed:" + tokenA + ":device"});
  }
  // A listing that could not be made lists nothing, so opens nothing.
  out.listingStarts = false;
  out.posts.clear();
  b.incoming(appURL, withDevice("open", tokenA, 1, "en", "alsa_input.usb"));
  EXPECT_FALSE(b.activeSession);
  EXPECT_EQ(out.posts, std::vector<std::string>{"closed:" + tokenA + ":device"});
  EXPECT_EQ(out.consentAsks, 0);
  EXPECT_TRUE(out.boxTexts.empty());
  EXPECT_TRUE(out.started.empty());
}

// The answer of a listing begun before the "open" is older than it: the device
// is looked up in the next one.
TEST_F(deviceList, AListingBegunBeforeTheOpenDoesNotAnswerIt) {
  ask(tokenA);
  ASSERT_EQ(out.listings, 1);
  b.incoming(appURL, withDevice("open", tokenB, 1, "en", "usb"));
  b.listed(twoDevices);
  EXPECT_EQ(out.posts.back(), "devices:" + tokenA + ":" + twoDevicesJSON);
  EXPECT_EQ(out.consentAsks, 0);
  ASSERT_EQ(out.listings, 2);
  // Gone by the second listing: no box.
  b.listed(std::vector<deviceInfo>{{"builtin", "Built-in", 1, true}});
  EXPECT_EQ(out.consentAsks, 0);
  EXPECT_FALSE(b.activeSession);
  EXPECT_EQ(out.posts.back(), "closed:" + tokenB + ":device");
}

// A consent call left from an earlier session (its msgConsent or idle call still
// queued) shows no box for a session whose device is still being looked up.
TEST_F(deviceList, NoBoxBeforeTheLookupEnds) {
  b.incoming(appURL, pageMessage("open", tokenA));
  b.stop();
  b.incoming(appURL, withDevice("open", tokenB, 1, "en", "gone"));
  b.consent();
  EXPECT_TRUE(out.boxTexts.empty());
  b.listed(twoDevices);
  EXPECT_TRUE(out.boxTexts.empty());
  EXPECT_FALSE(b.activeSession);
  EXPECT_EQ(out.posts.back(), "closed:" + tokenB + ":device");
  // Found: the box shows once the lookup has named it.
  b.incoming(appURL, withDevice("open", tokenA, 1, "en", "usb"));
  b.consent();
  EXPECT_TRUE(out.boxTexts.empty());
  b.listed(twoDevices);
  out.answer = [](std::string_view) { return false; };
  b.consent();
  ASSERT_EQ(out.boxTexts.size(), 1u);
  EXPECT_EQ(
      out.boxTexts[0],
      "Connect channel 1 on \"Scarlett \"2i2\"\"?\nEveryone in this room can hear your input.");
}

// A session that ended while its device was looked up hears nothing more, and a
// later session is not answered by the earlier one's lookup.
TEST_F(deviceList, ASessionEndedDuringItsLookupGetsNoBox) {
  b.incoming(appURL, withDevice("open", tokenA, 1, "en", "usb"));
  b.incoming(appURL, pageMessage("stop", tokenA));
  EXPECT_FALSE(b.activeSession);
  out.posts.clear();
  b.listed(twoDevices);
  EXPECT_EQ(out.consentAsks, 0);
  EXPECT_TRUE(out.posts.empty());
  b.navigationStarting();
  EXPECT_FALSE(b.activeSession);
}

// A name reaches the box as cleaned for the picker: no line break, no
// reordering, no markup taken as such, no ill-formed byte, and cut short.
TEST_F(deviceList, TheQuestionShowsOddNamesSafely) {
  const struct {
    std::string name, shown;
  } cases[] = {
      {"Evil\xE2\x80\xAE"
       "cba",
       "Evilcba"},  // U+202E
      {"two\nlines\r\xE2\x80\xA8three", "twolinesthree"},
      {"<b>bold</b> & \"q\"", "<b>bold</b> & \"q\""},
      {"bad\xFF", "bad\xEF\xBF\xBD"},
      {std::string(1000, 'n'), std::string(deviceNameLimit, 'n')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    out.answer = [](std::string_view) { return false; };
    b.incoming(appURL, withDevice("open", tokenA, 1, "en", "usb"));
    b.listed(std::vector<deviceInfo>{{"usb", c.name, 2, false}});
    b.consent();
    ASSERT_FALSE(out.boxTexts.empty());
    EXPECT_EQ(out.boxTexts.back(), "Connect channel 1 on \"" + c.shown +
                                       "\"?\nEveryone in this room can hear your input.");
  }
}

}  // namespace
}  // namespace tonewick
