// The pump on the UI thread: which page messages count, what drain sends, and
// what send does when the page cannot be reached.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <span>
#include <string>
#include <vector>

#include "fake_shell.h"
#include "session.h"
#include "stream.h"

namespace tonewick {
namespace {

using namespace fakes;

std::string pcm(std::string_view token, std::span<const packet> packets) {
  return compose(shellOp::pcm, token, encodeBatch(packets));
}

class pump : public ::testing::Test {
 protected:
  fakeShell out;
  fakeClock clock;
  controller b{out, countWake, clock.source()};

  void fromApp(const std::string& text) { b.incoming(appURL, text); }
  std::shared_ptr<session> open(const std::string& token = tokenA, std::int64_t channel = 3) {
    fromApp(pageMessage("open", token, channel));
    return b.activeSession;
  }
};

// --- incoming ----------------------------------------------------------------

TEST_F(pump, OpenMakesTheSessionCurrentAndAsksForConsent) {
  fromApp(pageMessage("open", tokenA, 7, "zh-TW"));
  const std::shared_ptr<session> s = b.activeSession;
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Op, op::open);
  EXPECT_EQ(s->Token, tokenA);
  EXPECT_EQ(s->Locale, "zh-TW");
  EXPECT_EQ(s->Channel, 7);
  EXPECT_FALSE(s->armed);
  EXPECT_EQ(s->pending, 0);
  EXPECT_FALSE(s->done.isSet());
  EXPECT_FALSE(s->arm.isSet());
  EXPECT_EQ(out.consentAsks, 1);
  EXPECT_TRUE(out.posts.empty());
}

TEST_F(pump, OnlyTheApplicationsMainDocumentIsHeard) {
  const std::string app(appURL);
  const struct {
    std::string source;
    bool heard;
  } cases[] = {
      {app, true},
      {app + "#" + tokenB, true},
      {"", false},  // unreadable or over-long address
      {"https://evil.example/", false},
      {app + "frame.html", false},
      {"http://" + app.substr(8), false},
      {app + "#" + tokenB + "x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    fakeShell fresh;
    controller other(fresh, countWake);
    other.incoming(c.source, pageMessage("open", tokenA));
    EXPECT_EQ(other.activeSession != nullptr, c.heard);
    EXPECT_EQ(fresh.consentAsks, c.heard ? 1 : 0);
  }
}

TEST_F(pump, InvalidTextIsIgnored) {
  const std::string cases[] = {
      "",
      "{",
      "[]",
      "null",  // decodes, but its empty token is refused
      pageMessage("open", tokenA) + "x",
      "{\"op\":\"open\",\"token\":\"" + tokenA + "\",\"channel\":\"3\",\"locale\":\"en\"}",
      "{\"op\":\"open\",\"token\":\"" + tokenA + "\",\"channel\":2.5,\"locale\":\"en\"}",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    fromApp(text);
    EXPECT_EQ(b.activeSession, nullptr);
  }
  EXPECT_EQ(out.consentAsks, 0);
}

TEST_F(pump, AMessageIsJudgedWholeAndOnlyUpToTheLimit) {
  const std::string valid = pageMessage("open", tokenA);
  // A NUL and anything after it are part of the text.
  fromApp(valid + std::string(1, '\0') + "junk");
  EXPECT_EQ(b.activeSession, nullptr);
  // Valid JSON, but longer than any message the page sends.
  const std::string padded =
      valid.substr(0, valid.size() - 1) + std::string(messageLimit - valid.size() + 1, ' ') + "}";
  ASSERT_EQ(padded.size(), messageLimit + 1);
  fromApp(padded);
  EXPECT_EQ(b.activeSession, nullptr);
  bool read = false;
  b.incoming(appURL, messageLimit + 1, [&] {
    read = true;
    return std::string_view(valid);
  });
  EXPECT_FALSE(read) << "a text over the limit is not read";
  EXPECT_EQ(b.activeSession, nullptr);
  // At the limit it counts.
  fromApp(padded.substr(0, padded.size() - 2) + "}");
  EXPECT_NE(b.activeSession, nullptr);
}

TEST_F(pump, KeysInAnyCaseStillCount) {
  fromApp("{\"OP\":\"open\",\"Token\":\"" + tokenA + "\",\"CHANNEL\":5,\"locale\":\"ja\"}");
  ASSERT_NE(b.activeSession, nullptr);
  EXPECT_EQ(b.activeSession->Channel, 5);
}

TEST_F(pump, TokenMustBe32LowerCaseHexDigits) {
  const std::string cases[] = {
      "0123456789ABCDEF0123456789ABCDEF",
      tokenA.substr(1),
      tokenA + "0",
      tokenA.substr(1) + "g",
      "",
      tokenA + "\n",
  };
  for (const std::string& token : cases) {
    SCOPED_TRACE(token);
    fromApp(pageMessage("open", token));
    EXPECT_EQ(b.activeSession, nullptr);
  }
}

TEST_F(pump, UpperCaseTokenOfTheCurrentSessionIsIgnored) {
  const auto s = open();
  std::string upper = tokenA;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  fromApp(pageMessage("start", upper));
  fromApp(pageMessage("stop", upper));
  EXPECT_FALSE(s->armed);
  EXPECT_EQ(b.activeSession, s);
}

TEST_F(pump, ChannelMustBeFrom1To64) {
  const struct {
    std::int64_t channel;
    bool opens;
  } cases[] = {{0, false}, {-1, false}, {65, false}, {1, true}, {64, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.channel);
    fromApp(pageMessage("open", tokenA, c.channel));
    ASSERT_EQ(b.activeSession != nullptr, c.opens);
    if (c.opens) {
      EXPECT_EQ(b.activeSession->Channel, c.channel);
    }
    b.stop();
  }
}

TEST_F(pump, OpenWhileASessionIsCurrentIsIgnored) {
  const auto s = open(tokenA);
  fromApp(pageMessage("open", tokenB, 5));
  fromApp(pageMessage("open", tokenA, 5));
  EXPECT_EQ(b.activeSession, s);
  EXPECT_EQ(s->Channel, 3);
  EXPECT_EQ(out.consentAsks, 1);
}

TEST_F(pump, StartArmsOnceAndOnlyWithTheSessionsToken) {
  const auto s = open();
  fromApp(pageMessage("start", tokenB));
  EXPECT_FALSE(s->armed);
  EXPECT_FALSE(s->arm.isSet());

  fromApp(pageMessage("start", tokenA));
  EXPECT_TRUE(s->armed);
  EXPECT_TRUE(s->arm.isSet());
  fromApp(pageMessage("start", tokenA));
  EXPECT_TRUE(s->armed);
  EXPECT_EQ(s->awaitArm(), woke::arm);
  EXPECT_EQ(b.activeSession, s);
}

TEST_F(pump, AckLowersPendingButNeverBelowZero) {
  const auto s = open();
  fromApp(pageMessage("ack", tokenA));
  EXPECT_EQ(s->pending, 0);

  s->pending = 2;
  fromApp(pageMessage("ack", tokenB));
  EXPECT_EQ(s->pending, 2);
  fromApp(pageMessage("ack", tokenA));
  EXPECT_EQ(s->pending, 1);
}

TEST_F(pump, StopWithTheSessionsTokenEndsIt) {
  const auto s = open();
  fromApp(pageMessage("stop", tokenB));
  EXPECT_EQ(b.activeSession, s);
  EXPECT_FALSE(s->done.isSet());

  fromApp(pageMessage("stop", tokenA));
  EXPECT_EQ(b.activeSession, nullptr);
  EXPECT_TRUE(s->done.isSet());
  EXPECT_TRUE(s->stopped());

  s->pending = 1;
  fromApp(pageMessage("start", tokenA));
  fromApp(pageMessage("ack", tokenA));
  EXPECT_FALSE(s->armed);
  EXPECT_EQ(s->pending, 1);
  EXPECT_TRUE(out.posts.empty());
}

TEST_F(pump, OpsAreComparedCaseSensitively) {
  for (const char* op : {"Open", "OPEN"}) {
    fromApp(pageMessage(op, tokenA));
    EXPECT_EQ(b.activeSession, nullptr) << op;
  }
  const auto s = open();
  s->pending = 1;
  for (const char* op : {"Start", "START", "Ack", "ACK", "Stop", "STOP", "pause", ""}) {
    fromApp(pageMessage(op, tokenA));
  }
  EXPECT_FALSE(s->armed);
  EXPECT_EQ(s->pending, 1);
  EXPECT_EQ(b.activeSession, s);
}

TEST_F(pump, AnEndedSessionNeverComesBack) {
  const auto first = open(tokenA);
  b.stop();
  const auto second = open(tokenA);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_TRUE(first->done.isSet());
  EXPECT_FALSE(second->done.isSet());
  EXPECT_EQ(out.consentAsks, 2);
}

TEST_F(pump, StopWithoutASessionDoesNothing) {
  b.stop();
  EXPECT_EQ(b.activeSession, nullptr);
}

// --- drain -------------------------------------------------------------------

TEST_F(pump, DrainWithoutASessionSendsNothing) {
  b.drain();
  EXPECT_TRUE(out.posts.empty());
}

TEST_F(pump, AStateWordGoesBeforeQueuedPackets) {
  const auto s = open();
  ASSERT_TRUE(s->offer(numbered(0)));
  ASSERT_TRUE(s->offer(numbered(1)));
  ASSERT_TRUE(s->signal(word::ready));

  b.drain();
  ASSERT_EQ(out.posts, std::vector<std::string>{"ready:" + tokenA + ":"});
  EXPECT_EQ(b.activeSession, s);
  EXPECT_EQ(s->pending, 0);

  b.drain();
  const std::array<packet, 2> both{numbered(0), numbered(1)};
  ASSERT_EQ(out.posts.size(), 2u);
  EXPECT_EQ(out.posts[1], pcm(tokenA, both));
  EXPECT_EQ(s->pending, 1);
}

TEST_F(pump, ABatchHoldsAtMostSixPacketsInCaptureOrder) {
  const auto s = open();
  const int before = wakes.load();
  for (std::uint32_t i = 0; i < 6; ++i) ASSERT_TRUE(s->offer(numbered(i)));
  EXPECT_FALSE(s->offer(numbered(6)));  // full: dropped, and nobody woken
  EXPECT_EQ(wakes.load() - before, 1);  // one wake for the packets of one drain

  b.drain();
  std::array<packet, 6> six;
  for (std::uint32_t i = 0; i < 6; ++i) six[i] = numbered(i);
  ASSERT_EQ(out.posts.size(), 1u);
  EXPECT_EQ(out.posts[0], pcm(tokenA, six));
  EXPECT_EQ(out.posts[0].size(), 2117u);

  // The ring wraps: the next batch starts with the next packet put. With one
  // message unacknowledged it waits until the page answers.
  for (std::uint32_t i = 7; i < 11; ++i) ASSERT_TRUE(s->offer(numbered(i)));
  b.drain();
  EXPECT_EQ(out.posts.size(), 1u);
  fromApp(pageMessage("ack", tokenA));
  const std::array<packet, 4> four{numbered(7), numbered(8), numbered(9), numbered(10)};
  ASSERT_EQ(out.posts.size(), 2u);
  EXPECT_EQ(out.posts[1], pcm(tokenA, four));

  b.drain();  // a msgDrain that finds nothing
  EXPECT_EQ(out.posts.size(), 2u);
  EXPECT_EQ(s->pending, 1);
}

TEST_F(pump, PacketsOfferedBetweenTwoDrainsShareOneWake) {
  const auto s = open();
  const int before = wakes.load();
  ASSERT_TRUE(s->offer(numbered(0)));
  ASSERT_TRUE(s->offer(numbered(1)));
  EXPECT_EQ(wakes.load() - before, 1);
  b.drain();
  // A drain began: the next packet wakes again, once.
  ASSERT_TRUE(s->offer(numbered(2)));
  ASSERT_TRUE(s->offer(numbered(3)));
  EXPECT_EQ(wakes.load() - before, 2);
  // An "ack" that sends them does not answer the wake: the next drain still comes.
  fromApp(pageMessage("ack", tokenA));
  ASSERT_TRUE(s->offer(numbered(4)));
  EXPECT_EQ(wakes.load() - before, 2);
  b.drain();
  ASSERT_TRUE(s->offer(numbered(5)));
  EXPECT_EQ(wakes.load() - before, 3);
}

TEST_F(pump, AStateWordThatTakesThePacketsWakeWakesAgainForThem) {
  const auto s = open();
  ASSERT_TRUE(s->offer(numbered(0)));
  const int before = wakes.load();
  ASSERT_TRUE(s->signal(word::ready));
  EXPECT_EQ(wakes.load() - before, 1);
  // The first drain takes the word; the packet still has its wake coming.
  b.drain();
  ASSERT_EQ(out.posts.size(), 1u);
  EXPECT_EQ(wakes.load() - before, 2);
  b.drain();
  b.drain();
  ASSERT_EQ(out.posts.size(), 2u);
  EXPECT_EQ(out.posts[1], pcm(tokenA, std::array<packet, 1>{numbered(0)}));
  // Nothing owed now: a word alone brings one wake, and its drain none more.
  ASSERT_TRUE(s->signal(word::ready));
  b.drain();
  EXPECT_EQ(wakes.load() - before, 3);
}

TEST_F(pump, WithNothingUnacknowledgedWhatIsQueuedGoesAtOnce) {
  const auto s = open();
  for (std::uint32_t n = 1; n <= 6; ++n) {
    SCOPED_TRACE(n);
    out.posts.clear();
    std::vector<packet> queued;
    for (std::uint32_t i = 0; i < n; ++i) {
      queued.push_back(numbered(10 * n + i));
      ASSERT_TRUE(s->offer(queued.back()));
    }
    b.drain();
    ASSERT_EQ(out.posts, std::vector<std::string>{pcm(tokenA, queued)});
    EXPECT_EQ(s->pending, 1);
    fromApp(pageMessage("ack", tokenA));
    EXPECT_EQ(s->pending, 0);
    EXPECT_EQ(out.posts.size(), 1u);  // the answer found nothing waiting
  }
}

TEST_F(pump, WithAMessageUnacknowledgedOnlyFullBatchesGo) {
  const auto s = open();
  ASSERT_TRUE(s->offer(numbered(0)));
  b.drain();
  ASSERT_EQ(out.posts.size(), 1u);

  // One device buffer of four packets at a time: each drain empties the ring
  // into the batch the UI thread keeps, so the ring never overflows.
  std::uint32_t seq = 1;
  for (int buffer = 0; buffer < 3; ++buffer) {
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(s->offer(numbered(seq++))) << seq;
    b.drain();
  }
  // 12 packets: two full batches went, nothing is left over.
  std::array<packet, 6> first, second;
  for (std::uint32_t i = 0; i < 6; ++i) {
    first[i] = numbered(1 + i);
    second[i] = numbered(7 + i);
  }
  ASSERT_EQ(out.posts.size(), 3u);
  EXPECT_EQ(out.posts[1], pcm(tokenA, first));
  EXPECT_EQ(out.posts[2], pcm(tokenA, second));
  EXPECT_EQ(s->pending, 3);
  EXPECT_TRUE(s->batch.empty());
}

TEST_F(pump, EachAckSendsWhatTheRuleThenAllows) {
  const auto s = open();
  ASSERT_TRUE(s->offer(numbered(0)));
  b.drain();  // pending 1
  for (std::uint32_t i = 1; i <= 3; ++i) ASSERT_TRUE(s->offer(numbered(i)));
  b.drain();
  EXPECT_EQ(out.posts.size(), 1u);
  EXPECT_EQ(s->batch.size(), 3u);

  // The answer empties the window: the three go at once, without a msgDrain.
  fromApp(pageMessage("ack", tokenA));
  const std::array<packet, 3> three{numbered(1), numbered(2), numbered(3)};
  ASSERT_EQ(out.posts.size(), 2u);
  EXPECT_EQ(out.posts[1], pcm(tokenA, three));
  EXPECT_EQ(s->pending, 1);

  // A full batch waiting on a full window goes with the first answer.
  for (std::uint32_t i = 4; i < 16; ++i) {
    ASSERT_TRUE(s->offer(numbered(i)));
    b.drain();
  }
  ASSERT_EQ(out.posts.size(), 4u);
  EXPECT_EQ(s->pending, 3);
  for (std::uint32_t i = 16; i < 22; ++i) {
    ASSERT_TRUE(s->offer(numbered(i)));
    b.drain();
  }
  EXPECT_EQ(out.posts.size(), 4u);
  EXPECT_TRUE(s->batch.full());
  fromApp(pageMessage("ack", tokenA));
  std::array<packet, 6> waiting;
  for (std::uint32_t i = 0; i < 6; ++i) waiting[i] = numbered(16 + i);
  ASSERT_EQ(out.posts.size(), 5u);
  EXPECT_EQ(out.posts[4], pcm(tokenA, waiting));
  EXPECT_EQ(s->pending, 3);
}

TEST_F(pump, AtThreePendingNewerAudioReplacesTheWaitingBatch) {
  const auto s = open();
  ASSERT_TRUE(s->offer(numbered(0)));
  b.drain();
  for (std::uint32_t i = 1; i < 13; ++i) {
    ASSERT_TRUE(s->offer(numbered(i)));
    b.drain();
  }
  ASSERT_EQ(out.posts.size(), 3u);
  EXPECT_EQ(s->pending, 3);

  // Six wait in the batch; the next packets replace them and nothing is sent.
  for (std::uint32_t i = 20; i < 26; ++i) ASSERT_TRUE(s->offer(numbered(i)));
  b.drain();
  EXPECT_TRUE(s->batch.full());
  for (std::uint32_t i = 30; i < 33; ++i) ASSERT_TRUE(s->offer(numbered(i)));
  b.drain();
  EXPECT_EQ(out.posts.size(), 3u);
  EXPECT_EQ(s->pending, 3);
  EXPECT_EQ(s->batch.size(), 3u);

  // The dropped packets are gone: after an answer only the newer ones wait, and
  // go once the batch is full.
  fromApp(pageMessage("ack", tokenA));
  EXPECT_EQ(out.posts.size(), 3u);
  for (std::uint32_t i = 33; i < 36; ++i) ASSERT_TRUE(s->offer(numbered(i)));
  b.drain();
  std::array<packet, 6> next;
  for (std::uint32_t i = 0; i < 3; ++i) {
    next[i] = numbered(30 + i);
    next[3 + i] = numbered(33 + i);
  }
  ASSERT_EQ(out.posts.size(), 4u);
  EXPECT_EQ(out.posts[3], pcm(tokenA, next));
  EXPECT_EQ(s->pending, 3);
}

// Three "pcm" sent (one packet, then two full batches), none answered.
std::shared_ptr<session> fillWindow(controller& b) {
  const std::shared_ptr<session> s = b.activeSession;
  for (std::uint32_t i = 0; i < 13; ++i) {
    s->offer(numbered(i));
    b.drain();
  }
  return s;
}

TEST_F(pump, AWindowFullForFiveSecondsEndsTheSessionWithTimeout) {
  using namespace std::chrono_literals;
  const auto s = open();
  clock.now += 1h;
  fillWindow(b);
  ASSERT_EQ(s->pending, 3);
  ASSERT_EQ(out.posts.size(), 3u);

  // Packets keep coming while the page says nothing; they do not end it early.
  clock.now += ackStallLimit - 1ms;
  for (std::uint32_t i = 20; i < 30; ++i) {
    s->offer(numbered(i));
    b.drain();
  }
  EXPECT_EQ(b.activeSession, s);
  EXPECT_EQ(out.posts.size(), 3u);

  clock.now += 1ms;
  ASSERT_TRUE(s->offer(numbered(40)));
  b.drain();
  ASSERT_EQ(out.posts.size(), 4u);
  EXPECT_EQ(out.posts[3], "closed:" + tokenA + ":timeout");
  EXPECT_EQ(b.activeSession, nullptr);
  EXPECT_TRUE(s->done.isSet());
}

TEST_F(pump, AnAnswerRestartsTheStallLimit) {
  using namespace std::chrono_literals;
  const auto s = open();
  fillWindow(b);
  clock.now += 4s;
  fromApp(pageMessage("ack", tokenA));
  EXPECT_EQ(s->pending, 2);
  // The window fills again with the next full batch, 4 s after it first did.
  for (std::uint32_t i = 20; i < 26; ++i) {
    s->offer(numbered(i));
    b.drain();
  }
  ASSERT_EQ(s->pending, 3);
  clock.now += 4s;
  s->offer(numbered(30));
  b.drain();
  EXPECT_EQ(b.activeSession, s);
  // Below three the clock does not count at all.
  fromApp(pageMessage("ack", tokenA));
  clock.now += 1h;
  s->offer(numbered(31));
  b.drain();
  EXPECT_EQ(b.activeSession, s);
  EXPECT_EQ(out.posts.size(), 4u);
}

TEST_F(pump, AReasonWordSendsClosedThenEndsTheSession) {
  for (const char* name : {"cancel", "format", "channel", "device", "timeout"}) {
    SCOPED_TRACE(name);
    out.posts.clear();
    const auto s = open();
    ASSERT_TRUE(s->offer(numbered(0)));
    ASSERT_TRUE(s->signal(*wordFrom(name)));

    b.drain();
    EXPECT_EQ(out.posts, std::vector<std::string>{"closed:" + tokenA + ":" + name});
    EXPECT_EQ(b.activeSession, nullptr);
    EXPECT_TRUE(s->done.isSet());

    b.drain();  // the packet still queued is never sent
    EXPECT_EQ(out.posts.size(), 1u);
  }
}

// The device went away and came back: the page hears each, and the session goes
// on; packets queued after "back" follow it.
TEST_F(pump, GoneAndBackTellThePageAndTheSessionGoesOn) {
  const auto s = open();
  ASSERT_TRUE(s->signal(word::gone));
  b.drain();
  ASSERT_TRUE(s->signal(word::back));
  ASSERT_TRUE(s->offer(numbered(7)));
  b.drain();
  b.drain();
  const std::array<packet, 1> seven{numbered(7)};
  EXPECT_EQ(out.posts, (std::vector<std::string>{"input:" + tokenA + ":gone",
                                                 "input:" + tokenA + ":back", pcm(tokenA, seven)}));
  EXPECT_EQ(b.activeSession, s);
  EXPECT_FALSE(s->done.isSet());
}

// While the device is away no packets flow, but the run still wakes the pump: a
// page that left the window full for the limit ends a waiting session as it
// ends a streaming one.
TEST_F(pump, ASilentPageEndsASessionWaitingForItsDevice) {
  using namespace std::chrono_literals;
  const auto s = open();
  fillWindow(b);
  ASSERT_EQ(s->pending, 3);
  ASSERT_TRUE(s->signal(word::gone));
  b.drain();
  clock.now += ackStallLimit - 1ms;
  s->nudge();
  b.drain();
  EXPECT_EQ(b.activeSession, s);
  clock.now += 1ms;
  s->nudge();
  b.drain();
  EXPECT_EQ(out.posts.back(), "closed:" + tokenA + ":timeout");
  EXPECT_EQ(b.activeSession, nullptr);
  EXPECT_TRUE(s->done.isSet());
}

TEST_F(pump, NothingOfAnEndedSessionIsSent) {
  const auto s = open();
  ASSERT_TRUE(s->signal(word::ready));
  ASSERT_TRUE(s->offer(numbered(0)));
  b.stop();

  EXPECT_FALSE(s->signal(word::device));  // done came first: not queued
  b.drain();
  b.send(*s, shellOp::closed, "device");
  EXPECT_TRUE(out.posts.empty());

  // Not even once a new session is current.
  const auto next = open(tokenB);
  b.drain();
  b.send(*s, shellOp::closed, "device");
  EXPECT_TRUE(out.posts.empty());
  EXPECT_EQ(b.activeSession, next);
}

// --- send --------------------------------------------------------------------

TEST_F(pump, WithoutAWebViewNothingIsPostedAndTheSessionGoesOn) {
  out.webview = false;
  const auto s = open();
  ASSERT_TRUE(s->signal(word::ready));
  b.drain();
  ASSERT_TRUE(s->offer(numbered(0)));
  b.drain();
  EXPECT_TRUE(out.posts.empty());
  EXPECT_EQ(b.activeSession, s);
  EXPECT_FALSE(s->done.isSet());
}

TEST_F(pump, AFailedPostEndsTheSessionSilently) {
  const auto s = open();
  out.postSucceeds = false;
  ASSERT_TRUE(s->signal(word::ready));
  b.drain();
  EXPECT_EQ(out.posts.size(), 1u);
  EXPECT_EQ(b.activeSession, nullptr);
  EXPECT_TRUE(s->done.isSet());

  // Also for audio, and the page is not told.
  out.posts.clear();
  const auto next = open(tokenB);
  ASSERT_TRUE(next->offer(numbered(0)));
  b.drain();
  EXPECT_EQ(out.posts.size(), 1u);
  EXPECT_EQ(b.activeSession, nullptr);
  EXPECT_TRUE(next->done.isSet());
}

TEST_F(pump, APostFoundFailedLaterEndsTheSessionItWasFor) {
  const auto s = open();
  ASSERT_TRUE(s->signal(word::ready));
  b.drain();
  ASSERT_EQ(out.posts.size(), 1u);
  // Another session's text, or no shell text at all, ends nothing.
  for (const std::string& text :
       {compose(shellOp::ready, tokenB, ""), std::string("ready"), std::string("")}) {
    b.postFailed(text);
    EXPECT_EQ(b.activeSession, s) << text;
  }
  b.postFailed(out.posts[0]);
  EXPECT_EQ(b.activeSession, nullptr);
  EXPECT_TRUE(s->done.isSet());
  EXPECT_EQ(out.posts.size(), 1u);  // the page is not told: it could not be reached
  b.postFailed(out.posts[0]);       // nothing left to end
}

// --- Ends the page is told of ----------------------------------------------------

TEST_F(pump, ANavigationStartTellsThePageCancelThenEndsTheSession) {
  const auto s = open();
  ASSERT_TRUE(s->offer(numbered(0)));
  b.navigationStarting();
  EXPECT_EQ(out.posts, std::vector<std::string>{"closed:" + tokenA + ":cancel"});
  EXPECT_EQ(b.activeSession, nullptr);
  EXPECT_TRUE(s->done.isSet());
  b.drain();
  EXPECT_EQ(out.posts.size(), 1u);

  // The page can open again at once.
  const auto next = open(tokenB);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(out.consentAsks, 2);

  // Nothing without a session; the session ends even when the post fails.
  b.stop();
  b.navigationStarting();
  EXPECT_EQ(out.posts.size(), 1u);
  const auto third = open(tokenA);
  out.postSucceeds = false;
  b.navigationStarting();
  EXPECT_EQ(out.posts.size(), 2u);
  EXPECT_EQ(b.activeSession, nullptr);
  EXPECT_TRUE(third->done.isSet());
}

TEST_F(pump, AProcessFailureEndsTheSessionAndTellsThePage) {
  const auto s = open();
  b.processFailed();
  EXPECT_EQ(out.posts, std::vector<std::string>{"closed:" + tokenA + ":device"});
  EXPECT_EQ(b.activeSession, nullptr);
  EXPECT_TRUE(s->done.isSet());
  b.processFailed();
  EXPECT_EQ(out.posts.size(), 1u);
}

TEST_F(pump, SendComposesOpTokenAndBody) {
  const auto s = open();
  b.send(*s, shellOp::closed, "cancel");
  EXPECT_EQ(out.posts, std::vector<std::string>{"closed:" + tokenA + ":cancel"});
}

}  // namespace
}  // namespace tonewick
