// The consent prompt: its text, the one box per session, and the re-checks made
// after the box, which may let the session end or another begin while it is open.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_shell.h"
#include "session.h"
#include "tasks.h"

namespace tonewick {
namespace {

using namespace fakes;

// The locale must match one of the translated names exactly, case and region included, so ko-KR,
// KO, zh-cn and the empty string all fall back to the English text.
TEST(promptText, FollowsTheExactLocaleWithTheChannelInPlace) {
  const std::string english =
      "Connect channel 7 on the Windows default recording device?\n"
      "Everyone in this room can hear your input.";
  const struct {
    const char* locale;
    std::string text;
  } cases[] = {
      {"ko",
       "Windows 기본 녹음 장치의 7번 채널을 연결할까요?\n"
       "방에 있는 모두가 이 소리를 들을 수 있어요."},
      {"ja",
       "Windowsの既定の録音機器のチャンネル7を接続しますか？\n"
       "ルームの全員に音が聞こえます。"},
      {"zh-CN", "连接 Windows 默认录音设备的通道 7？\n房间内所有人都能听到。"},
      {"zh-TW", "連接 Windows 預設錄音裝置的聲道 7？\n房間內所有人都能聽到。"},
      {"en", english},
      {"ko-KR", english},
      {"KO", english},
      {"zh-cn", english},
      {"", english},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    EXPECT_EQ(promptText(c.locale, 7), c.text);
  }
  EXPECT_EQ(promptText("en", 64).substr(0, 18), "Connect channel 64");
}

TEST(promptText, WithADeviceNamesItInEachLocale) {
  const std::string english =
      "Connect channel 7 on \"Scarlett 2i2\"?\nEveryone in this room can hear your input.";
  const struct {
    const char* locale;
    std::string text;
  } cases[] = {
      {"en", english},
      {"ko",
       "\"Scarlett 2i2\"의 7번 채널을 연결할까요?\n"
       "방에 있는 모두가 이 소리를 들을 수 있어요."},
      {"ja", "「Scarlett 2i2」のチャンネル7を接続しますか？\nルームの全員に音が聞こえます。"},
      {"zh-CN", "连接“Scarlett 2i2”的通道 7？\n房间内所有人都能听到。"},
      {"zh-TW", "連接「Scarlett 2i2」的聲道 7？\n房間內所有人都能聽到。"},
      {"fr", english},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    EXPECT_EQ(promptText(c.locale, 7, linuxTexts, "Scarlett 2i2"), c.text);
    // The same expected text serves both platforms: once a device is named, nothing of the
    // platform's own wording is left in the question.
    EXPECT_EQ(promptText(c.locale, 7, windowsTexts, "Scarlett 2i2"), c.text);
  }
  // "%d" and "%s" inside the name stay as they are; no name is the default's question.
  EXPECT_EQ(promptText("en", 3, linuxTexts, "Mic %d %s"),
            "Connect channel 3 on \"Mic %d %s\"?\nEveryone in this room can hear your input.");
  EXPECT_EQ(promptText("en", 3, linuxTexts, ""), promptText("en", 3, linuxTexts));
}

class prompting : public ::testing::Test {
 protected:
  fakeShell out;
  // Declared after out because members are built in order of declaration and the controller takes
  // the shell in its constructor; it is also destroyed first.
  controller b{out, countWake};

  // Sends the page's open message for channel 2 and hands back whatever session is active
  // afterwards, which is null when the open was refused. The returned shared_ptr keeps the session
  // alive after the controller drops it, so a test can still look at done.
  std::shared_ptr<session> open(const std::string& token = tokenA, const char* locale = "ko") {
    b.incoming(appURL, pageMessage("open", token, 2, locale));
    return b.activeSession;
  }
  void answer(bool yes) {
    out.answer = [yes](std::string_view) { return yes; };
  }
};

TEST_F(prompting, YesWithTheApplicationShownStartsTheTasks) {
  // A fragment after the application's address still counts as the application, here one carrying
  // another token.
  for (const std::string& where : {std::string(appURL), std::string(appURL) + "#" + tokenB}) {
    SCOPED_TRACE(where);
    out.currentSource = where;
    out.started.clear();
    const auto s = open();
    b.consent();

    ASSERT_EQ(out.boxTexts.size(), 1u);
    EXPECT_EQ(out.boxTexts[0], promptText("ko", 2));
    EXPECT_TRUE(s->prompted);
    ASSERT_EQ(out.started.size(), 1u);
    EXPECT_EQ(out.started[0], s);
    EXPECT_EQ(b.activeSession, s);
    EXPECT_TRUE(out.posts.empty());
    // Ends the session so that the next round's open can make a new one. posts is not cleared,
    // because neither round may send anything.
    b.stop();
    out.boxTexts.clear();
  }
}

// Yes counts only while the application's own page is showing. A longer path such as the lobby
// page, another site or an unreadable address turns it into the same cancel as No.
TEST_F(prompting, AnythingButYesOnTheApplicationCancels) {
  const struct {
    const char* name;
    bool yes;
    std::string source;
  } cases[] = {
      {"No, or no box shown", false, std::string(appURL)},
      {"Yes, another site shown", true, "https://evil.example/"},
      {"Yes, a page of the application", true, std::string(appURL) + "lobby"},
      {"Yes, address unreadable", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    out.posts.clear();
    answer(c.yes);
    out.currentSource = c.source;
    const auto s = open();
    b.consent();
    EXPECT_EQ(out.posts, std::vector<std::string>{"closed:" + tokenA + ":cancel"});
    EXPECT_EQ(b.activeSession, nullptr);
    EXPECT_TRUE(s->done.isSet());
    EXPECT_TRUE(out.started.empty());
  }
}

TEST(Prompting, TheQuestionTakesTheWordingOfTheControllersPlatform) {
  fakeShell out;
  controller onLinux(out, countWake, {}, linuxTexts);
  onLinux.incoming(appURL, pageMessage("open", tokenA, 4, "ja"));
  onLinux.consent();
  ASSERT_EQ(out.boxTexts.size(), 1u);
  EXPECT_EQ(out.boxTexts[0], promptText("ja", 4, linuxTexts));
  // Guards the check above: were the two Japanese wordings equal, it would pass whichever
  // platform's text the controller used.
  EXPECT_NE(out.boxTexts[0], promptText("ja", 4, windowsTexts));
  onLinux.stop();
}

TEST_F(prompting, TasksThatCannotStartEndTheSessionWithDevice) {
  // The answer is yes, but the shell reports that the tasks did not start, so the page gets the
  // reason device in place of cancel.
  out.tasksStart = false;
  const auto s = open();
  b.consent();
  EXPECT_EQ(out.posts, std::vector<std::string>{"closed:" + tokenA + ":device"});
  EXPECT_EQ(b.activeSession, nullptr);
  EXPECT_TRUE(s->done.isSet());
}

TEST_F(prompting, WithoutASessionNoBoxIsShown) {
  b.consent();
  EXPECT_TRUE(out.boxTexts.empty());
  open();
  // The session ends before its consent message is handled, as when that message was still queued;
  // consent must then find no active session and do nothing.
  b.stop();
  b.consent();
  EXPECT_TRUE(out.boxTexts.empty());
  EXPECT_TRUE(out.posts.empty());
}

TEST_F(prompting, ASecondMsgConsentForTheSameSessionShowsNoBox) {
  const auto s = open();
  int nested = 0;
  out.answer = [&](std::string_view) {
    // The counter allows one nested call, so a controller that did show a second box would fail
    // the size checks below and not recurse without end.
    if (nested++ == 0) b.consent();  // the box's own loop dispatches the second msgConsent
    return true;
  };
  b.consent();
  b.consent();  // and once more after the answer
  EXPECT_EQ(out.boxTexts.size(), 1u);
  EXPECT_EQ(out.started.size(), 1u);
  EXPECT_TRUE(out.posts.empty());
}

TEST_F(prompting, ASessionEndedWhileTheBoxIsOpenGetsNothing) {
  const struct {
    const char* name;
    std::function<void(controller&)> meanwhile;
  } cases[] = {
      {"page sends stop", [](controller& br) { br.incoming(appURL, pageMessage("stop", tokenA)); }},
      {"navigation or window destroyed", [](controller& br) { br.stop(); }},
  };
  for (const auto& c : cases) {
    // No matters as much as Yes here: the session is already gone, so a late No must not post a
    // cancel for it either.
    for (bool button : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + ", answer " + (button ? "Yes" : "No"));
      // The callback runs inside consent, while the box is up, which puts the end of the session
      // between the question and the re-check.
      out.answer = [&](std::string_view) {
        c.meanwhile(b);
        return button;
      };
      const auto s = open();
      b.consent();
      EXPECT_TRUE(s->done.isSet());
      EXPECT_TRUE(out.posts.empty());
      EXPECT_TRUE(out.started.empty());
      EXPECT_EQ(b.activeSession, nullptr);
    }
  }
}

TEST_F(prompting, AnOpenWhileABoxIsShowingIsCancelledAtOnceWithNoSecondBox) {
  // The second round also shows that the refusal lasts no longer than the box, since open must
  // make a session again.
  for (bool firstYes : {true, false}) {
    SCOPED_TRACE(firstYes ? "first box Yes" : "first box No");
    out.posts.clear();
    out.boxTexts.clear();
    out.started.clear();
    // consentAsks keeps counting across rounds, so the difference is compared: one ask for the
    // first open and none for the refused one.
    const int asksBefore = out.consentAsks;
    const auto first = open(tokenA, "ko");
    std::shared_ptr<session> second;
    std::vector<std::string> postsMeanwhile;
    out.answer = [&](std::string_view) {
      // While the box is up: a navigation ends the first session (its page hears
      // "cancel"), the page opens again, and the box's loop dispatches whatever
      // msgConsent there is.
      b.navigationStarting();
      second = open(tokenB, "ja");
      b.consent();
      // Copied while the box is still up, which proves that both cancels went out before the
      // answer and lets the later comparison show that the answer added none.
      postsMeanwhile = out.posts;
      return firstYes;
    };
    b.consent();

    EXPECT_EQ(second, nullptr) << "the second open made no session";
    EXPECT_EQ(postsMeanwhile, (std::vector<std::string>{"closed:" + tokenA + ":cancel",
                                                        "closed:" + tokenB + ":cancel"}));
    EXPECT_EQ(out.boxTexts, std::vector<std::string>{promptText("ko", 2)});
    EXPECT_EQ(out.consentAsks - asksBefore, 1);
    EXPECT_EQ(out.posts, postsMeanwhile) << "the first box's answer sends nothing more";
    EXPECT_TRUE(out.started.empty());
    EXPECT_EQ(b.activeSession, nullptr);
    EXPECT_TRUE(first->done.isSet());
  }
}

TEST_F(prompting, OnceTheBoxIsAnsweredANewOpenGetsItsBox) {
  const auto first = open(tokenA, "ko");
  out.answer = [&](std::string_view text) {
    if (text == promptText("ko", 2)) {
      b.stop();
      open(tokenB, "en");  // refused: the box is still up
    }
    return false;
  };
  b.consent();
  EXPECT_EQ(out.posts, std::vector<std::string>{"closed:" + tokenB + ":cancel"});
  EXPECT_EQ(b.activeSession, nullptr);

  out.answer = [](std::string_view) { return true; };
  const auto next = open(tokenB, "en");
  ASSERT_NE(next, nullptr);
  b.consent();
  EXPECT_EQ(out.boxTexts, (std::vector<std::string>{promptText("ko", 2), promptText("en", 2)}));
  EXPECT_EQ(out.started, std::vector<std::shared_ptr<session>>{next});
  EXPECT_EQ(out.posts.size(), 1u);
}

TEST_F(prompting, ACancelledOpenWithoutAWebViewPostsNothing) {
  open(tokenA, "ko");
  out.answer = [&](std::string_view) {
    b.stop();
    // With the web view gone there is no page to tell, so the refused open must drop its cancel.
    out.webview = false;
    open(tokenB, "en");
    return true;
  };
  b.consent();
  EXPECT_TRUE(out.posts.empty());
  EXPECT_EQ(b.activeSession, nullptr);
}

}  // namespace
}  // namespace tonewick
