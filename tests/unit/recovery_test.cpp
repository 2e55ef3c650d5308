// A browser that cannot stay dead: which failure gets which step, the limit of
// three recoveries a minute and the stopped page that ends them, its button, and
// the page's words in the five languages.
#include <gtest/gtest.h>

#include <string>

#include "offline.h"
#include "recovery.h"
#include "stream.h"

namespace tonewick {
namespace {

using std::chrono::seconds;
using clock_ = std::chrono::steady_clock;

// Feeds failures to recovery with invented times instead of a running clock, so a minute passes
// without waiting; t0 is just a fixed start for the offsets. Each call to failed returns the step
// to take and counts the recoveries of the last 60 s; when three are already there it returns
// stop, and from then on only retry leads out. Every test makes its own recovery object, so no
// count carries over. The later tests check the plain functions around it: the address to return
// to, the stopped page and the permission questions.
const clock_::time_point t0{};

// Only three numbers lead to a recovery. The rest must fall to other, so that a kind not known
// here neither reloads the page nor uses up the count.
TEST(Recovery, WindowsKinds) {
  EXPECT_EQ(windowsProcessFailure(0), processFailure::browserExited);
  EXPECT_EQ(windowsProcessFailure(1), processFailure::rendererExited);
  EXPECT_EQ(windowsProcessFailure(2), processFailure::rendererUnresponsive);
  // Frame render process, utility, sandbox helper, GPU, plugin, broker, unknown,
  // and kinds of later runtimes: the page goes on.
  for (std::int32_t kind : {3, 4, 5, 6, 7, 8, 9, 10, 99, -1})
    EXPECT_EQ(windowsProcessFailure(kind), processFailure::other) << kind;
}

TEST(Recovery, EachFailureItsStep) {
  struct row {
    processFailure failure;
    recoveryStep step;
  };
  // A dead or hung renderer still has a browser process that can reload the page; once that
  // process has exited there is nothing left to reload, so the web view is made anew.
  const row rows[] = {
      {processFailure::rendererExited, recoveryStep::reload},
      {processFailure::rendererUnresponsive, recoveryStep::reload},
      {processFailure::browserExited, recoveryStep::recreate},
      {processFailure::other, recoveryStep::none},
  };
  for (const row& r : rows) {
    recovery rec;
    EXPECT_EQ(rec.failed(r.failure, t0), r.step);
    EXPECT_FALSE(rec.stopped());
  }
}

TEST(Recovery, ThreeInAMinuteThenTheStoppedPageAndNoLoop) {
  recovery rec;
  EXPECT_EQ(rec.failed(processFailure::rendererExited, t0), recoveryStep::reload);
  EXPECT_EQ(rec.failed(processFailure::rendererUnresponsive, t0 + seconds(20)),
            recoveryStep::reload);
  // Reloads and recreations share one count: this is the third, after those at 0 and 20 s.
  EXPECT_EQ(rec.failed(processFailure::browserExited, t0 + seconds(40)), recoveryStep::recreate);
  // The fourth within 60 s of the first.
  EXPECT_EQ(rec.failed(processFailure::rendererExited, t0 + seconds(59)), recoveryStep::stop);
  EXPECT_TRUE(rec.stopped());
  // The browser exit at 40 s was already answered with recreate, so it must not linger as gone
  // when a renderer failure is what stops the page.
  EXPECT_FALSE(rec.browserGone());
  // While the page stands, nothing more happens by itself, however long.
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(rec.failed(processFailure::rendererExited, t0 + seconds(60 + i * 100)),
              recoveryStep::none);
  EXPECT_TRUE(rec.stopped());
  // The button: the step the stopping failure needed, and a fresh count of three.
  EXPECT_EQ(rec.retry(), recoveryStep::reload);
  EXPECT_FALSE(rec.stopped());
  // The first retry used up the pending step, so pressing the button twice does not start a second
  // recovery.
  EXPECT_EQ(rec.retry(), recoveryStep::none) << "nothing left to try";
  const auto later = t0 + seconds(2000);
  for (int i = 0; i < recovery::limit; ++i)
    EXPECT_EQ(rec.failed(processFailure::rendererExited, later + seconds(i)), recoveryStep::reload);
  // The loop used seconds 0 to 2, so second 3 is the fourth failure. A larger recovery::limit
  // would need a later time here, or the clock would run backwards.
  EXPECT_EQ(rec.failed(processFailure::rendererExited, later + seconds(3)), recoveryStep::stop);
}

TEST(Recovery, TheMinuteSlides) {
  recovery rec;
  // Only the recoveries of the last 60 s count.
  EXPECT_EQ(rec.failed(processFailure::rendererExited, t0), recoveryStep::reload);
  EXPECT_EQ(rec.failed(processFailure::rendererExited, t0 + seconds(30)), recoveryStep::reload);
  // A recovery exactly 60 s old no longer counts, so the edge of the minute is exclusive.
  EXPECT_EQ(rec.failed(processFailure::rendererExited, t0 + seconds(60)), recoveryStep::reload)
      << "the first is a full minute old";
  // A total that never expired would already stop here, at the fourth failure.
  EXPECT_EQ(rec.failed(processFailure::rendererExited, t0 + seconds(89)), recoveryStep::reload)
      << "30 and 60 are within the minute, 0 is not";
  EXPECT_EQ(rec.failed(processFailure::rendererExited, t0 + seconds(100)), recoveryStep::reload)
      << "60 and 89 are within the minute, 30 is not";
  // The three that count are 50, 21 and 10 s old.
  EXPECT_EQ(rec.failed(processFailure::rendererExited, t0 + seconds(110)), recoveryStep::stop)
      << "60, 89 and 100 are within the minute before 110";
}

TEST(Recovery, OtherProcessesNeverCount) {
  recovery rec;
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(rec.failed(processFailure::other, t0 + seconds(i)), recoveryStep::none);
  // Had the twenty others counted, this would be stop and not reload.
  EXPECT_EQ(rec.failed(processFailure::rendererExited, t0 + seconds(20)), recoveryStep::reload);
}

TEST(Recovery, ABrowserGoneWhenStoppedNeedsANewWebView) {
  recovery rec;
  for (int i = 0; i < recovery::limit; ++i) rec.failed(processFailure::browserExited, t0);
  EXPECT_EQ(rec.failed(processFailure::browserExited, t0 + seconds(1)), recoveryStep::stop);
  EXPECT_TRUE(rec.browserGone());
  // The step follows the failure that stopped the page: here the browser itself exited, so retry
  // must recreate where the earlier test got reload. It also clears browserGone.
  EXPECT_EQ(rec.retry(), recoveryStep::recreate);
  EXPECT_FALSE(rec.browserGone());
}

TEST(Recovery, NoDocumentYetIsTheLaunchFailure) {
  recovery rec;
  // With false as the third argument the first failure is already final: fail, with no reload
  // tried. A failure of kind other still asks for nothing.
  EXPECT_EQ(rec.failed(processFailure::rendererExited, t0, false), recoveryStep::fail);
  EXPECT_EQ(rec.failed(processFailure::other, t0, false), recoveryStep::none);
}

TEST(Recovery, ReturnAddress) {
  const std::string room = std::string(appURL) + "#0123456789abcdef0123456789abcdef";
  EXPECT_EQ(returnAddress(room, appURL), room);
  EXPECT_EQ(returnAddress(std::string(appURL) + "check.html", appURL),
            std::string(appURL) + "check.html");
  // None of these belong to the application, so the second argument comes back instead. It is the
  // room's address here, which shows that the fragment survives.
  for (std::string_view other : {"", "about:blank", "data:text/html;base64,AAAA",
                                 "https://offline.tonewick.invalid/", "https://evil.example/"})
    EXPECT_EQ(returnAddress(other, room), room) << other;
}

TEST(Recovery, StoppedPageInEveryLanguage) {
  struct row {
    language lang;
    std::string_view tag, title, button;
  };
  const row rows[] = {
      {language::english, "en", "Tonehall stopped unexpectedly", "Try again"},
      {language::korean, "ko", "Tonehall이 예기치 않게 중지됐어요", "다시 시도"},
      {language::japanese, "ja", "Tonehallが予期せず停止しました", "再試行"},
      {language::simplified, "zh-CN", "Tonehall 意外停止", "重试"},
      {language::traditional, "zh-TW", "Tonehall 意外停止", "重試"},
  };
  for (const row& r : rows) {
    const std::string page = stoppedPage(r.lang);
    EXPECT_NE(page.find("<html lang=\"" + std::string(r.tag) + "\">"), std::string::npos);
    EXPECT_NE(page.find("<h1>" + std::string(r.title) + "</h1>"), std::string::npos) << r.tag;
    // The wording comes from stoppedTexts itself, so this checks that it reaches the page, not
    // what it says.
    EXPECT_NE(page.find("<p>" + std::string(stoppedTexts(r.lang).text) + "</p>"),
              std::string::npos);
    // Matches the end of the link as one piece, so changing the order of its attributes in the
    // page breaks this check. With autofocus the Enter key works at once.
    EXPECT_NE(page.find("href=\"" + std::string(recoverURL) + "\" autofocus>" +
                        std::string(r.button) + "</a>"),
              std::string::npos)
        << r.tag;
    EXPECT_EQ(page.find(retryURL), std::string::npos) << "not the offline page's retry";
    // The page has to work without scripts, and its policy forbids loading anything, so the button
    // is a plain link recognized by its address.
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_NE(page.find("default-src 'none'"), std::string::npos);
  }
  // The two pages' links must be told apart both ways, or one button would do the other's work.
  EXPECT_TRUE(offline::recoverRequest(recoverURL));
  EXPECT_FALSE(offline::recoverRequest(retryURL));
  EXPECT_FALSE(offline::retryRequest(recoverURL));
}

TEST(Recovery, PermissionQuestionsInEveryLanguage) {
  const permissionQuestion questions[] = {
      permissionQuestion::microphone, permissionQuestion::camera,
      permissionQuestion::microphoneAndCamera, permissionQuestion::notifications};
  for (language lang : {language::english, language::korean, language::japanese,
                        language::simplified, language::traditional}) {
    for (std::size_t i = 0; i < std::size(questions); ++i) {
      const std::string_view text = permissionText(lang, questions[i]);
      EXPECT_NE(text.find("Tonehall"), std::string_view::npos) << text;
      // Compares each question with those before it, six pairs per language, which catches a text
      // copied into the wrong place.
      for (std::size_t j = 0; j < i; ++j) EXPECT_NE(text, permissionText(lang, questions[j]));
    }
  }
  EXPECT_EQ(permissionText(language::english, permissionQuestion::microphone),
            "Allow Tonehall to use your microphone?");
}

}  // namespace
}  // namespace tonewick
