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
  ask(tokenA);
  b.listed(twoDevices);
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
      // An id never listed is named as it is, never as the default.
      {"other.source", "en",
       "Connect channel 2 on \"other.source\"?\nEveryone in this room can hear your input."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    out.answer = [](std::string_view) { return false; };
    b.incoming(appURL, withDevice("open", tokenB, 2, c.locale, c.device));
    ASSERT_TRUE(b.activeSession);
    b.consent();
    ASSERT_FALSE(out.boxTexts.empty());
    EXPECT_EQ(out.boxTexts.back(), c.question);
    EXPECT_FALSE(b.activeSession);
  }
}

}  // namespace
}  // namespace tonewick
