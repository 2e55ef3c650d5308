// The texts' channel between the program and its web process extension: each
// record arrives whole and alone, its kind byte first, a long one is told apart,
// and the other end's going is told from a quiet channel.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "channel.h"
#include "port_protocol.h"

namespace tonewick {
namespace {

struct pair {
  descriptor program, page;
  pair() { EXPECT_TRUE(channel::makePair(program, page)); }
};

std::string receiveText(int fd, std::size_t capacity = 4096) {
  std::string buffer(capacity, '\0');
  const ssize_t got = channel::receive(fd, buffer.data(), buffer.size());
  if (got < 0) return "<" + std::to_string(got) + ">";
  buffer.resize(std::min(static_cast<std::size_t>(got), capacity));
  return buffer;
}

TEST(textChannel, KeepsEachRecordWholeAndInOrder) {
  pair p;
  const std::string pcm = "pcm:t1:" + std::string(3000, 'A');
  ASSERT_TRUE(channel::send(p.program.get(), 0, "state:t1:armed"));
  ASSERT_TRUE(channel::send(p.program.get(), 0, pcm));
  ASSERT_TRUE(channel::send(p.page.get(), port::recordMessage, "ack:t1:7"));
  ASSERT_TRUE(channel::send(p.page.get(), port::recordFailed, "pcm:t1:x"));
  ASSERT_TRUE(channel::send(p.page.get(), port::recordMessage, ""));
  EXPECT_EQ(receiveText(p.page.get()), "state:t1:armed");
  EXPECT_EQ(receiveText(p.page.get()), pcm);
  EXPECT_EQ(receiveText(p.page.get()), "<" + std::to_string(channel::none) + ">");
  EXPECT_EQ(receiveText(p.program.get()), "mack:t1:7");
  EXPECT_EQ(receiveText(p.program.get()), "fpcm:t1:x");
  // An empty page text is still a record: its kind alone.
  EXPECT_EQ(receiveText(p.program.get()), "m");
}

TEST(textChannel, TellsNothingWaitingFromTheOtherEndGone) {
  pair p;
  std::array<char, 16> buffer{};
  EXPECT_EQ(channel::receive(p.program.get(), buffer.data(), buffer.size()), channel::none);
  p.page.reset();
  EXPECT_EQ(channel::receive(p.program.get(), buffer.data(), buffer.size()), channel::failed);
  EXPECT_FALSE(channel::send(p.program.get(), 0, "state:t1:armed"));
  EXPECT_TRUE(channel::gone());
}

TEST(textChannel, GivesALongRecordsWholeLengthAndDropsItsRest) {
  pair p;
  ASSERT_TRUE(channel::send(p.page.get(), port::recordMessage, std::string(2000, 'x')));
  ASSERT_TRUE(channel::send(p.page.get(), port::recordMessage, "next"));
  std::array<char, 1026> buffer{};
  EXPECT_EQ(channel::receive(p.program.get(), buffer.data(), buffer.size()), 2001);
  // The rest of the long record is gone, not read as the next one.
  EXPECT_EQ(receiveText(p.program.get()), "mnext");
}

TEST(textChannel, RefusesWhatCannotBeOneRecord) {
  pair p;
  // Too long for a record: the caller takes WebKit's way.
  EXPECT_FALSE(channel::send(p.program.get(), 0, std::string(channel::recordLimit + 1, 'x')));
  EXPECT_FALSE(channel::gone());
  EXPECT_TRUE(channel::send(p.program.get(), 0, std::string(channel::recordLimit, 'x')));
  // An empty shell text would read as the other end closing.
  EXPECT_FALSE(channel::send(p.program.get(), 0, ""));
  EXPECT_EQ(receiveText(p.page.get(), channel::recordLimit).size(), channel::recordLimit);
  EXPECT_EQ(receiveText(p.page.get()), "<" + std::to_string(channel::none) + ">");
}

TEST(textChannel, AFullQueueIsBusyNotGone) {
  pair p;
  const std::string text(8000, 'y');
  int sent = 0;
  while (channel::send(p.program.get(), 0, text) && sent < 100000) ++sent;
  EXPECT_GT(sent, 0);
  EXPECT_LT(sent, 100000) << "the queue never filled";
  EXPECT_FALSE(channel::gone()) << "a full queue was taken for the page's end gone";
  // Reading one makes room again.
  EXPECT_EQ(receiveText(p.page.get(), text.size()), text);
  EXPECT_TRUE(channel::send(p.program.get(), 0, text));
}

// The capture thread's end of a page's stream pair: "pcm" out, the page's
// message records in, anything else skipped; its own descriptor outlives the
// end it was made from, and a page gone is told from a busy one.
TEST(streamOutlet, SendsTextsAndGivesThePagesMessageRecordsOnly) {
  pair p;
  std::unique_ptr<outlet> way = channel::outletOn(p.program.get());
  ASSERT_NE(way, nullptr);
  // The window's thread closes its end (a new page): the outlet goes on.
  p.program.reset();
  EXPECT_EQ(way->send("pcm:t1:AAAA"), posted::sent);
  EXPECT_EQ(receiveText(p.page.get()), "pcm:t1:AAAA");

  EXPECT_EQ(way->receive(), std::string_view()) << "a text with none waiting";
  ASSERT_TRUE(channel::send(p.page.get(), port::recordFailed, "pcm:t1:x"));
  ASSERT_TRUE(channel::send(p.page.get(), port::recordMessage, std::string(2000, 'x')));
  ASSERT_TRUE(channel::send(p.page.get(), port::recordMessage, "{\"op\":\"ack\"}"));
  EXPECT_EQ(way->receive(), "{\"op\":\"ack\"}") << "a failed or over-long record was given";
  EXPECT_EQ(way->receive(), std::string_view());
}

TEST(streamOutlet, APageGoneFailsAndAFullQueueDrops) {
  {
    pair p;
    std::unique_ptr<outlet> way = channel::outletOn(p.program.get());
    ASSERT_NE(way, nullptr);
    const std::string text = "pcm:t1:" + std::string(2080, 'A');
    posted last = posted::sent;
    for (int i = 0; i < 10000 && last == posted::sent; ++i) last = way->send(text);
    EXPECT_EQ(last, posted::dropped) << "a page that reads nothing was taken as gone";
  }
  pair p;
  std::unique_ptr<outlet> way = channel::outletOn(p.program.get());
  ASSERT_NE(way, nullptr);
  p.page.reset();
  EXPECT_EQ(way->send("pcm:t1:AAAA"), posted::failed);
  EXPECT_EQ(way->receive(), std::string_view());
  EXPECT_EQ(channel::outletOn(-1), nullptr);
}

}  // namespace
}  // namespace tonewick
