// offer runs on the capture thread's hot path: it must never allocate. Every
// allocation of this program is counted, so the whole program is this one check.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "counted_new.h"
#include "fake_shell.h"
#include "session.h"

namespace tonewick {
namespace {

using namespace fakes;

TEST(offer, AllocatesNothingWhetherThePacketFitsOrNot) {
  session s(message{op::open, tokenA, "en", 1, ""}, countWake);
  const packet p = numbered(1);
  const long before = allocations.load();
  int put = 0;
  for (int i = 0; i < 20; ++i) put += s.offer(p) ? 1 : 0;
  EXPECT_EQ(allocations.load() - before, 0);
  EXPECT_EQ(put, 6);
}

TEST(offer, TheCounterSeesAllocations) {
  const long before = allocations.load();
  void* probe = ::operator new(16);  // a call, not an expression the compiler may elide
  EXPECT_GT(allocations.load() - before, 0);
  ::operator delete(probe);
}

}  // namespace
}  // namespace tonewick
