// Permissions for the service alone: each kind from the application's origin and
// from others, the Windows kinds, and answers that hold for the run.
#include <gtest/gtest.h>

#include <string>

#include "permissions.h"

namespace tonewick {
namespace {

// Checks the permission decisions by plain calls with no browser behind them: a raw number becomes
// a permission, permissionFor turns an origin, a permission and the application's address into ask
// or deny, and permissionAnswers remembers the reply to a question. The tests follow that path in
// order but share no state, so each can run alone. Numbers without a kind of their own, such as 0,
// -1 and 99, must come out as other, which the next test expects to be denied even to the
// application itself.
TEST(Permissions, WindowsKinds) {
  EXPECT_EQ(windowsPermission(1), permission::microphone);
  EXPECT_EQ(windowsPermission(2), permission::camera);
  EXPECT_EQ(windowsPermission(3), permission::geolocation);
  EXPECT_EQ(windowsPermission(4), permission::notifications);
  EXPECT_EQ(windowsPermission(6), permission::clipboardRead);
  EXPECT_EQ(windowsPermission(11), permission::midiSysex);
  // Unknown, other sensors, downloads, files, autoplay, fonts, window management,
  // and kinds of later runtimes.
  for (std::int32_t kind : {0, 5, 7, 8, 9, 10, 12, 13, 99, -1})
    EXPECT_EQ(windowsPermission(kind), permission::other) << kind;
}

TEST(Permissions, OnlyTheApplicationMayAskAndOnlyForWhatItUses) {
  const std::string app = "https://app.tonehall.com/";
  // All six are one origin. Path, query, fragment and a missing final slash play no part, the host
  // ignores case, and 443 is the default port of https, so comparing whole strings with app would
  // refuse five of them.
  const std::string ours[] = {"https://app.tonehall.com/",
                              "https://app.tonehall.com",
                              "https://app.tonehall.com/#0123456789abcdef0123456789abcdef",
                              "https://app.tonehall.com/r/room?x=1",
                              "https://APP.tonehall.com/",
                              "https://app.tonehall.com:443/"};
  // Near misses in scheme, port, user name and host. One host merely begins with the application's
  // host and another merely ends with it, so a prefix or suffix match in permissionFor would fail
  // here.
  const std::string others[] = {"",
                                "null",  // an opaque origin (a sandboxed frame)
                                "http://app.tonehall.com/",
                                "https://app.tonehall.com:8443/",
                                "https://user@app.tonehall.com/",
                                "https://tonehall.com/",
                                "https://evil.app.tonehall.com/",
                                "https://app.tonehall.com.evil.example/",
                                "https://offline.tonewick.invalid/",
                                "data:text/html,hi",
                                "about:blank",
                                "wss://app.tonehall.com/"};
  const permission asked[] = {permission::microphone, permission::camera,
                              permission::microphoneAndCamera, permission::notifications};
  const permission never[] = {permission::geolocation, permission::midiSysex,
                              permission::clipboardRead, permission::other};
  for (permission kind : asked) {
    for (const std::string& o : ours)
      EXPECT_EQ(permissionFor(o, kind, app), permissionRule::ask) << o;
    for (const std::string& o : others)
      EXPECT_EQ(permissionFor(o, kind, app), permissionRule::deny) << o;
  }
  for (permission kind : never) {
    for (const std::string& o : ours)
      EXPECT_EQ(permissionFor(o, kind, app), permissionRule::deny) << o;
    for (const std::string& o : others)
      EXPECT_EQ(permissionFor(o, kind, app), permissionRule::deny) << o;
  }
  // Another application origin of the build.
  EXPECT_EQ(permissionFor("https://staging.example.com/", permission::microphone,
                          "https://staging.example.com/"),
            permissionRule::ask);
  // The address that gets ask in the loops above is refused once the application lives elsewhere:
  // the third argument decides, not a host built into permissionFor.
  EXPECT_EQ(permissionFor("https://app.tonehall.com/", permission::microphone,
                          "https://staging.example.com/"),
            permissionRule::deny);
}

TEST(Permissions, QuestionsAndAnswersForTheRun) {
  EXPECT_EQ(questionFor(permission::microphone), permissionQuestion::microphone);
  EXPECT_EQ(questionFor(permission::camera), permissionQuestion::camera);
  EXPECT_EQ(questionFor(permission::microphoneAndCamera), permissionQuestion::microphoneAndCamera);
  EXPECT_EQ(questionFor(permission::notifications), permissionQuestion::notifications);
  permissionAnswers answers;
  for (auto q : {permissionQuestion::microphone, permissionQuestion::camera,
                 permissionQuestion::microphoneAndCamera, permissionQuestion::notifications})
    EXPECT_FALSE(answers.answered(q));
  // One yes and one no: if the answers shared a single flag, the second would overwrite the first
  // and the microphone check below would fail.
  answers.answer(permissionQuestion::microphone, true);
  answers.answer(permissionQuestion::notifications, false);
  EXPECT_EQ(answers.answered(permissionQuestion::microphone), true);
  EXPECT_EQ(answers.answered(permissionQuestion::notifications), false);
  EXPECT_FALSE(answers.answered(permissionQuestion::camera)) << "each question its own answer";
}

}  // namespace
}  // namespace tonewick
