// The wake plan against a simulated source whose pieces come exactly on time:
// with pieces smaller than a block the thread wakes about once per block and
// still reads each block's last piece the moment it comes; pieces of a block or
// more never rest, so nothing changes for them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "stream.h"

namespace tonewick {
namespace {

using clock = wakePlan::clock;
using std::chrono::nanoseconds;

struct outcome {
  int wakes = 0;            // times the thread resumed: a rest's end, or a source's wake
  int blocks = 0;           // blocks completed
  nanoseconds worst{0};     // the longest a block's last frame waited to be read
  clock::time_point end{};  // when the last block was read
};

// Pieces of piece frames, the k-th whole at k * piece / 48 kHz; the capture
// thread's loop runs the plan for the given number of blocks, on plan (which
// may have learnt other pieces before, until start).
outcome simulate(std::uint32_t piece, int blocks, wakePlan& plan, clock::time_point start = {}) {
  const auto arrival = [piece, start](std::uint64_t k) {
    return start + nanoseconds(k * piece * 1'000'000'000ull / sampleRate);
  };
  outcome out;
  std::uint64_t next = 1;  // the next piece to arrive
  std::uint64_t frames = 0;
  clock::time_point now = start;
  while (out.blocks < blocks) {
    if (const auto until = plan.beforeWait(now)) {
      EXPECT_GT(*until, now);
      now = *until;
      ++out.wakes;
    }
    // The wait on the source: what has come is read at once, else the thread
    // sleeps until the next piece.
    if (arrival(next) > now) {
      now = arrival(next);
      ++out.wakes;
    }
    for (; arrival(next) <= now; ++next) {
      plan.handed(piece, false);
      const std::uint64_t before = frames / blockFrames;
      frames += piece;
      // Every block this piece completed: its last frame came with the piece.
      for (std::uint64_t b = before; b < frames / blockFrames; ++b) {
        out.worst = std::max(out.worst, now - arrival(next));
        ++out.blocks;
      }
    }
  }
  out.end = now;
  return out;
}

outcome simulate(std::uint32_t piece, int blocks) {
  wakePlan plan;
  return simulate(piece, blocks, plan);
}

TEST(wakePlan, SmallPiecesWakeAboutTwiceABlockAndNoBlockWaits) {
  for (const std::uint32_t piece : {1u, 8u, 16u, 32u, 64u}) {
    const outcome o = simulate(piece, 400);
    EXPECT_EQ(o.worst, nanoseconds(0)) << piece << "-frame pieces: a block was read late";
    // One rest and one wake on the source for each block (a few more while the
    // first piece is learnt).
    EXPECT_LE(o.wakes, 2 * o.blocks + 4) << piece << "-frame pieces";
  }
}

TEST(wakePlan, PiecesOfABlockOrMoreNeverRest) {
  for (const std::uint32_t piece : {128u, 256u, 480u, 1024u}) {
    wakePlan plan;
    auto now = clock::time_point{};
    for (int i = 0; i < 50; ++i) {
      plan.handed(piece, false);
      now += std::chrono::milliseconds(3);
      EXPECT_EQ(plan.beforeWait(now), std::nullopt) << piece << "-frame pieces";
    }
  }
}

TEST(wakePlan, PiecesThatDoNotDivideABlockWakeNoMoreThanWithoutIt) {
  for (const std::uint32_t piece : {48u, 96u, 100u, 127u}) {
    const outcome o = simulate(piece, 400);
    EXPECT_EQ(o.worst, nanoseconds(0)) << piece << "-frame pieces: a block was read late";
    const int pieces = static_cast<int>(400 * blockFrames / piece) + 2;
    EXPECT_LE(o.wakes, pieces) << piece << "-frame pieces";
  }
}

TEST(wakePlan, PiecesThatGrowStopTheRestsAndPiecesThatShrinkStartThem) {
  wakePlan plan;
  const outcome small = simulate(16, 100, plan);
  // Block-sized pieces from here: after a block or two to learn them, one wake
  // for each.
  const outcome grown = simulate(128, 200, plan, small.end);
  EXPECT_EQ(grown.worst, nanoseconds(0));
  EXPECT_LE(grown.wakes, grown.blocks + 4) << "still resting before each block-sized piece";
  const outcome shrunk = simulate(16, 200, plan, grown.end);
  EXPECT_EQ(shrunk.worst, nanoseconds(0));
  EXPECT_LE(shrunk.wakes, 2 * shrunk.blocks + 8) << "the smaller pieces were not learnt";
}

TEST(wakePlan, ADiscontinuityStartsANewBlockAndNothingRestsBeforeAPieceIsKnown) {
  wakePlan plan;
  const auto t0 = clock::time_point{} + std::chrono::seconds(1);
  EXPECT_EQ(plan.beforeWait(t0), std::nullopt) << "rested with nothing learnt";
  plan.handed(16, false);
  EXPECT_EQ(plan.fill(), 16u);
  const auto until = plan.beforeWait(t0);
  ASSERT_TRUE(until.has_value());
  // 112 frames of the block are left: the rest ends half a piece after the last
  // but one is due, 104 frames on.
  EXPECT_EQ(*until - t0, nanoseconds(104ull * 1'000'000'000ull / sampleRate));
  plan.handed(40, true);
  EXPECT_EQ(plan.fill(), 40u) << "a discontinuity did not start a new block";
}

}  // namespace
}  // namespace tonewick
