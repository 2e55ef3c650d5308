// The offline page: which navigation outcomes show it, the retry schedule, the
// page's words and what it must not hold, and the retry state of a window.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "stream.h"

namespace tonewick {
namespace {

using std::chrono::milliseconds;

// The 32 hex digits after # are part of what the tests compare: each expected retry address is the
// whole string, so a retry that dropped the fragment would not match.
const std::string invited = std::string(appURL) + "#0123456789abcdef0123456789abcdef";

// The success flag is looked at before the status: 14 gives cancelled after a failure but loaded
// after a success. Among failures, 1 to 5 are insecure and 14 is cancelled. The rest of the table
// is unreachable, including 0, -1 and 19, so a number without a meaning of its own still leads to
// a retry page.
TEST(Offline, WebErrorStatusOutcomes) {
  struct row {
    bool success;
    std::int32_t status;
    loadOutcome outcome;
  };
  const row rows[] = {
      {true, 0, loadOutcome::loaded},
      {true, 14, loadOutcome::loaded},
      {false, 0, loadOutcome::unreachable},  // unknown
      {false, 1, loadOutcome::insecure},     // common name incorrect
      {false, 2, loadOutcome::insecure},     // expired
      {false, 3, loadOutcome::insecure},     // client certificate
      {false, 4, loadOutcome::insecure},     // revoked
      {false, 5, loadOutcome::insecure},     // invalid
      {false, 6, loadOutcome::unreachable},  // server unreachable
      {false, 7, loadOutcome::unreachable},  // timeout
      {false, 8, loadOutcome::unreachable},  // invalid HTTP response
      {false, 9, loadOutcome::unreachable},  // aborted
      {false, 10, loadOutcome::unreachable},
      {false, 11, loadOutcome::unreachable},  // disconnected
      {false, 12, loadOutcome::unreachable},
      {false, 13, loadOutcome::unreachable},  // host name not resolved
      {false, 14, loadOutcome::cancelled},
      {false, 15, loadOutcome::unreachable},
      {false, 16, loadOutcome::unreachable},
      {false, 17, loadOutcome::unreachable},
      {false, 18, loadOutcome::unreachable},
      {false, 19, loadOutcome::unreachable},  // a status of a later runtime
      {false, -1, loadOutcome::unreachable},
  };
  // The rows carry no name, so a mismatch prints both inputs to tell which one it was.
  for (const row& r : rows)
    EXPECT_EQ(webErrorOutcome(r.success, r.status), r.outcome)
        << "success " << r.success << ", status " << r.status;
}

// A load stopped by policy counts as cancelled, not as a failure, so it must not bring up the
// offline page.
TEST(Offline, WebKitErrorOutcomes) {
  EXPECT_EQ(loadErrorOutcome(loadError::cancelled), loadOutcome::cancelled);
  EXPECT_EQ(loadErrorOutcome(loadError::policy), loadOutcome::cancelled);
  EXPECT_EQ(loadErrorOutcome(loadError::tls), loadOutcome::insecure);
  EXPECT_EQ(loadErrorOutcome(loadError::other), loadOutcome::unreachable);
}

// The delay is 2 s doubled once per attempt and capped at 60 s. Attempt 4 gives 2 s × 16 = 32 s;
// attempt 5 would give 64 s and is cut to 60 s.
TEST(Offline, RetryScheduleDoublesFromTwoSecondsToAMinute) {
  const std::vector<milliseconds> expected = {
      milliseconds(2000),  milliseconds(4000),  milliseconds(8000), milliseconds(16000),
      milliseconds(32000), milliseconds(60000), milliseconds(60000)};
  for (unsigned i = 0; i < expected.size(); ++i) EXPECT_EQ(retryDelay(i), expected[i]) << i;
  // Large attempt numbers must stay at the cap. In C++ a shift by the width of the type or more is
  // undefined, and a doubled value can wrap, so the attempt has to be bounded before the delay is
  // computed from it.
  EXPECT_EQ(retryDelay(64), milliseconds(60000));
  EXPECT_EQ(retryDelay(~0u), milliseconds(60000));
}

// The language list picks the page's language as it picks the launch failure's.
TEST(Offline, PageInTheUsersLanguage) {
  struct row {
    std::vector<std::string> languages;
    std::string lang, heading, button;
  };
  // The first entry that has a translation wins, not simply the first entry: de-DE is passed over
  // for ja-JP. With no match, or an empty list, the page is English. Chinese is split by script or
  // region, so zh-Hans-SG gets the zh-CN text and zh-Hant-HK the zh-TW text.
  const std::vector<row> rows = {
      {{"en-US"}, "en", "Tonehall cannot be reached", "Try again"},
      {{"ko-KR"}, "ko", "Tonehall에 연결할 수 없어요", "다시 시도"},
      {{"ja-JP"}, "ja", "Tonehallに接続できません", "再試行"},
      {{"zh-CN"}, "zh-CN", "无法连接到 Tonehall", "重试"},
      {{"zh-Hans-SG"}, "zh-CN", "无法连接到 Tonehall", "重试"},
      {{"zh-TW"}, "zh-TW", "無法連線到 Tonehall", "重試"},
      {{"zh-Hant-HK"}, "zh-TW", "無法連線到 Tonehall", "重試"},
      {{"de-DE", "ja-JP"}, "ja", "Tonehallに接続できません", "再試行"},
      {{"de-DE"}, "en", "Tonehall cannot be reached", "Try again"},
      {{}, "en", "Tonehall cannot be reached", "Try again"},
  };
  for (const row& r : rows) {
    // The last row has an empty list, where languages[0] would be out of bounds.
    SCOPED_TRACE(r.languages.empty() ? "(none)" : r.languages[0]);
    const std::string page = offlinePage(textLanguage(r.languages), loadOutcome::unreachable);
    // These searches match literal markup, so the quotes and the tags right around each text count
    // as well as the words.
    EXPECT_NE(page.find("<html lang=\"" + r.lang + "\">"), std::string::npos);
    EXPECT_NE(page.find("<h1>" + r.heading + "</h1>"), std::string::npos);
    EXPECT_NE(page.find(">" + r.button + "</a>"), std::string::npos);
    EXPECT_NE(page.find("href=\"" + std::string(retryURL) + "\""), std::string::npos);
  }
}

TEST(Offline, CertificateFailurePageSaysNotSecureAndOffersNoWayAround) {
  // The second text is a piece of the unreachable heading in the same language. Its absence shows
  // that the outcome changed the wording and that the two messages are not mixed.
  const struct {
    language lang;
    std::string heading, unreachable;
  } rows[] = {
      {language::english, "The connection to Tonehall is not secure", "cannot be reached"},
      {language::korean, "Tonehall 연결이 안전하지 않아요", "연결할 수 없어요"},
      {language::japanese, "Tonehallへの接続は安全ではありません", "接続できません"},
      {language::simplified, "与 Tonehall 的连接不安全", "无法连接"},
      {language::traditional, "與 Tonehall 的連線不安全", "無法連線"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.heading);
    const std::string page = offlinePage(r.lang, loadOutcome::insecure);
    EXPECT_NE(page.find("<h1>" + r.heading + "</h1>"), std::string::npos);
    EXPECT_EQ(page.find(r.unreachable), std::string::npos);
    // The one link is the retry of the same address, never a way past the check.
    EXPECT_EQ(page.find("<a "), page.rfind("<a "));
    // First and last match coincide when there is at most one. Equality would also hold with none,
    // since both searches then give npos.
    EXPECT_EQ(page.find("href="), page.rfind("href="));
  }
}

// No script of any kind, no address of the application, no request of its own.
TEST(Offline, PageHoldsNothingOfTheApplication) {
  for (language lang : {language::english, language::korean, language::japanese,
                        language::simplified, language::traditional}) {
    for (loadOutcome outcome : {loadOutcome::unreachable, loadOutcome::insecure}) {
      const std::string page = offlinePage(lang, outcome);
      EXPECT_EQ(page.find("<script"), std::string::npos);
      // The search is plain text, so a sentence on the page with a word starting in "on" after a
      // space fails here too. Keep that in mind when changing the wording.
      EXPECT_EQ(page.find(" on"), std::string::npos);  // no event-handler attribute
      EXPECT_EQ(page.find(appURL), std::string::npos);
      EXPECT_EQ(page.find("src="), std::string::npos);
      EXPECT_NE(page.find("default-src 'none'"), std::string::npos);
      // Neither the retry link nor the page's own address passes the ordinary navigation checks.
      // They have to be recognised separately, by retryRequest and ownPage.
      EXPECT_FALSE(firstParty(retryURL));
      EXPECT_FALSE(allowedNavigation(retryURL));
      EXPECT_FALSE(allowedNavigation(offlinePageURL));
    }
  }
}

// Windows: navigation ids tell which completion counts.
TEST(Offline, FailedNavigationShowsThePageAndRetriesTheSameAddress) {
  offline state;
  state.loading(invited);
  state.started(1, invited);
  // Id 7 was never started, so its failure is ignored and nothing becomes pending. A true result
  // from completed means the offline page is to be shown.
  EXPECT_FALSE(state.completed(7, loadOutcome::unreachable)) << "not the newest navigation";
  EXPECT_FALSE(state.active());
  EXPECT_TRUE(state.completed(1, loadOutcome::unreachable));
  EXPECT_TRUE(state.active());
  EXPECT_EQ(state.reason(), loadOutcome::unreachable);
  EXPECT_EQ(state.failedAddress(), invited);

  // The page's own navigation is let through once, and its completion changes nothing.
  EXPECT_FALSE(state.ownPage("data:text/html;charset=utf-8;base64,PGh0bWw+")) << "not shown yet";
  // This arms a single pass for the page's own navigation. The refused appURL below does not use
  // it up; the data address does, so the same address is refused the second time.
  state.showing();
  EXPECT_FALSE(state.ownPage(appURL)) << "only the page's own kind of address";
  EXPECT_TRUE(state.ownPage("data:text/html;charset=utf-8;base64,PGh0bWw+", 2));
  EXPECT_FALSE(state.ownPage("data:text/html;charset=utf-8;base64,PGh0bWw+", 3)) << "once only";
  // Id 2 was handed to ownPage, which is how this success is told apart from one of the service.
  EXPECT_FALSE(state.completed(2, loadOutcome::loaded));
  EXPECT_TRUE(state.active()) << "the offline page is no sign of the service";

  // Asking for the address does not end the failure. Only the outcome of the new navigation does:
  // another failure replaces the reason, a cancel changes nothing, and a load clears it.
  EXPECT_EQ(state.retry(), invited);
  state.started(4, invited);
  EXPECT_TRUE(state.completed(4, loadOutcome::insecure));
  EXPECT_EQ(state.reason(), loadOutcome::insecure);
  state.started(5, invited);
  EXPECT_FALSE(state.completed(5, loadOutcome::cancelled));
  EXPECT_TRUE(state.active()) << "a cancelled retry leaves the failure pending";
  state.started(6, invited);
  EXPECT_FALSE(state.completed(6, loadOutcome::loaded));
  EXPECT_FALSE(state.active());
  EXPECT_EQ(state.retry(), std::nullopt);
}

TEST(Offline, CancelledNavigationShowsNothing) {
  offline state;
  state.started(1, invited);
  EXPECT_FALSE(state.completed(1, loadOutcome::cancelled));
  EXPECT_FALSE(state.active());
  EXPECT_EQ(state.retry(), std::nullopt);
}

TEST(Offline, ANavigationBeforeThePagesOwnVoidsIt) {
  offline state;
  state.started(1, invited);
  ASSERT_TRUE(state.completed(1, loadOutcome::unreachable));
  state.showing();
  // A new navigation withdraws the pass that showing gave. The address is not the cause of the
  // refusal: about:blank is accepted elsewhere when no navigation comes between.
  state.started(2, invited);
  EXPECT_FALSE(state.ownPage("about:blank", 3));
}

// Linux: the failed address itself is tried again, fragment and all, so that the
// room the page had moved to is kept; only an empty one (the engine gave none)
// stands for the address the shell loaded.
TEST(Offline, FailedLoadRetriesTheFailedAddressItself) {
  struct row {
    std::string loaded, failing, retried;
  };
  const std::string other = std::string(appURL) + "check.html";
  const std::string moved = std::string(appURL) + "#fedcba9876543210fedcba9876543210";
  // In the last row both addresses are empty, and the retry still holds a value, an empty string,
  // which differs from having nothing to retry.
  const row rows[] = {
      {invited, invited, invited},
      {invited, moved, moved},  // started in one room, the page moved to another
      {invited, other, other},
      {invited, "", invited},
      {std::string(appURL), moved, moved},
      {std::string(appURL), std::string(appURL), std::string(appURL)},
      {"", "", ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.failing);
    offline state;
    state.loading(r.loaded);
    // The cancelled failure comes first on the same state, so it must leave nothing behind that
    // alters the real failure after it.
    EXPECT_FALSE(state.failed(r.failing, loadOutcome::cancelled));
    EXPECT_TRUE(state.failed(r.failing, loadOutcome::unreachable));
    EXPECT_EQ(state.retry(), r.retried);
  }
}

// Both programs: start in one room, move to another, an outage, a reload, the
// network back: the retry opens the room the page was in.
TEST(Offline, TheRetryKeepsTheRoomThePageMovedTo) {
  const std::string moved = std::string(appURL) + "#fedcba9876543210fedcba9876543210";
  {
    SCOPED_TRACE("Linux");
    offline state;
    state.loading(invited);
    // The committed address is the old room, so the retry below can only get the new one from the
    // failed load.
    state.committed(invited);
    // location.hash moves the page: no load of the shell's, no failure.
    ASSERT_TRUE(state.failed(moved, loadOutcome::unreachable));  // the reload
    state.showing();
    EXPECT_TRUE(state.ownPage(offlinePageURL));
    EXPECT_EQ(state.networkBack(), moved);
  }
  {
    SCOPED_TRACE("Windows");
    offline state;
    state.started(1, invited);
    state.completed(1, loadOutcome::loaded);
    // No call to loading is made on this path: the address to retry comes from the newest started
    // navigation.
    state.started(2, moved);
    ASSERT_TRUE(state.completed(2, loadOutcome::unreachable));
    state.showing();
    EXPECT_TRUE(state.ownPage("about:blank", 3));
    EXPECT_FALSE(state.completed(3, loadOutcome::loaded)) << "the page's own never counts";
    EXPECT_EQ(state.networkBack(), moved);
  }
}

TEST(Offline, CommittedDocumentOtherThanThePageEndsTheFailure) {
  offline state;
  state.loading(invited);
  ASSERT_TRUE(state.failed(appURL, loadOutcome::unreachable));
  state.showing();
  EXPECT_TRUE(state.ownPage(offlinePageURL));
  // Committing the offline page keeps the failure pending, or the retries would end as soon as the
  // page appeared. The next commit ends it although its address, with a fragment, is not the one
  // that failed.
  state.committed(offlinePageURL);
  EXPECT_TRUE(state.active());
  state.committed(invited);
  EXPECT_FALSE(state.active());
}

TEST(Offline, ScheduleGoesOnAcrossFailuresAndStartsAgainWhenTheNetworkIsBack) {
  offline state;
  EXPECT_EQ(state.networkBack(), std::nullopt) << "nothing pending";
  state.loading(invited);
  ASSERT_TRUE(state.failed(invited, loadOutcome::unreachable));
  // Each call to nextDelay moves the schedule one step on, and a repeated failure does not reset
  // it: 2 s, then 4 s after the second failure, then 8 s.
  EXPECT_EQ(state.nextDelay(), milliseconds(2000));
  ASSERT_TRUE(state.failed(invited, loadOutcome::unreachable));
  EXPECT_EQ(state.nextDelay(), milliseconds(4000));
  EXPECT_EQ(state.nextDelay(), milliseconds(8000));
  // The network's return gives the address to retry and puts the schedule back to its first step
  // while the failure is still pending.
  EXPECT_EQ(state.networkBack(), invited);
  EXPECT_EQ(state.nextDelay(), milliseconds(2000));
  // With the call before, eleven steps are used up, well past the sixth, where the cap is reached.
  for (int i = 0; i < 10; ++i) state.nextDelay();
  EXPECT_EQ(state.nextDelay(), milliseconds(60000));
  state.committed(invited);
  ASSERT_TRUE(state.failed(invited, loadOutcome::unreachable));
  EXPECT_EQ(state.nextDelay(), milliseconds(2000)) << "a new failure starts from 2 s";
}

TEST(Offline, RetryRequestIsExactlyThePagesLink) {
  EXPECT_TRUE(offline::retryRequest(retryURL));
  // The comparison is of the whole address, so even a bare question mark at the end makes it an
  // ordinary navigation.
  EXPECT_FALSE(offline::retryRequest(std::string(retryURL) + "?"));
  EXPECT_FALSE(offline::retryRequest(offlinePageURL));
  EXPECT_FALSE(offline::retryRequest(appURL));
}

}  // namespace
}  // namespace tonewick
