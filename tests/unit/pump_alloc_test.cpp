// The pump's cycle on the UI thread, a batch drained and posted and then its
// acknowledgement taken, must not allocate once the first batch has been sent:
// it runs 62.5 times a second. Every allocation of this program is counted, so
// the whole program is this one check.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "base64_decode.h"
#include "counted_new.h"
#include "fake_shell.h"
#include "stream.h"

namespace tonewick {
namespace {

using namespace fakes;

TEST(pumpCycle, AllocatesNothingAfterTheFirstBatch) {
  keepingShell out;
  controller pump(out, countWake);
  const std::string address = std::string(appURL) + "#" + tokenB;  // the page at a room
  pump.incoming(address, pageMessage("open", tokenA, 2, "en"));
  const std::shared_ptr<session> s = pump.activeSession;
  ASSERT_NE(s, nullptr);
  const std::string ack = pageMessage("ack", tokenA, 2, "en");

  std::uint32_t seq = 0;
  const auto cycle = [&](int packets) {
    for (int i = 0; i < packets; ++i) ASSERT_TRUE(s->offer(numbered(seq++)));
    pump.drain();
    pump.incoming(address, ack);
  };
  cycle(6);  // the first batch sizes the buffers
  const std::uint64_t postsBefore = out.posts;
  const long before = allocations.load();
  for (int i = 0; i < 50; ++i) cycle(i % 7 == 3 ? 4 : 6);  // shorter batches too
  const long made = allocations.load() - before;
  EXPECT_EQ(made, 0) << "allocations in 50 cycles";

  // The cycles did their work: every batch was posted, acknowledged and readable.
  EXPECT_EQ(out.posts - postsBefore, 50u);
  EXPECT_EQ(s->pending, 0);
  const std::string head = "pcm:" + tokenA + ":";
  ASSERT_TRUE(out.last.starts_with(head));
  const auto bytes = test::unbase64(std::string_view(out.last).substr(head.size()));
  ASSERT_TRUE(bytes);
  ASSERT_EQ(bytes->size(), 6 * sizeof(packet));
  EXPECT_EQ(test::sequenceOf(bytes->data() + 5 * sizeof(packet)), seq - 1);
}

// The page's way as the capture thread uses it, storing what it is sent in
// storage it reuses and answering each text with one acknowledgement.
struct answeringOutlet final : outlet {
  std::string last, ack;
  std::uint64_t sends = 0;
  bool owed = false;
  posted send(std::string_view text) noexcept override {
    last.assign(text);
    ++sends;
    owed = true;
    return posted::sent;
  }
  std::string_view receive() noexcept override {
    if (!owed) return {};
    owed = false;
    return ack;
  }
};

struct outletShell final : keepingShell {
  answeringOutlet* given = nullptr;
  std::unique_ptr<outlet> streamOutlet() override {
    auto way = std::make_unique<answeringOutlet>();
    way->ack = pageMessage("ack", tokenA, 2, "en");
    given = way.get();
    return way;
  }
};

TEST(servedCycle, AllocatesNothingOnTheCaptureThreadAfterTheSessionStarts) {
  outletShell out;
  controller pump(out, countWake);
  pump.incoming(appURL, pageMessage("open", tokenA, 2, "en"));
  pump.consent();  // the outlet is handed over here, and the buffers sized
  const std::shared_ptr<session> s = pump.activeSession;
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(s->served());
  ASSERT_NE(out.given, nullptr);
  out.given->last.reserve(4096);

  const long before = allocations.load();
  for (std::uint32_t seq = 0; seq < 300; ++seq) ASSERT_TRUE(s->offer(numbered(seq)));
  const long made = allocations.load() - before;
  EXPECT_EQ(made, 0) << "allocations in 300 served packets";
  // Each packet went at once, its acknowledgement read before the next.
  EXPECT_EQ(out.given->sends, 300u);
  EXPECT_EQ(s->pending, 1);
  const std::string head = "pcm:" + tokenA + ":";
  ASSERT_TRUE(out.given->last.starts_with(head));
  const auto bytes = test::unbase64(std::string_view(out.given->last).substr(head.size()));
  ASSERT_TRUE(bytes);
  ASSERT_EQ(bytes->size(), sizeof(packet));
  EXPECT_EQ(test::sequenceOf(bytes->data()), 299u);
}

TEST(pumpCycle, TheCounterSeesAllocations) {
  const long before = allocations.load();
  void* probe = ::operator new(16);  // a call, not an expression the compiler may elide
  EXPECT_GT(allocations.load() - before, 0);
  ::operator delete(probe);
}

}  // namespace
}  // namespace tonewick
