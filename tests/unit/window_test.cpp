// The acknowledgement window on a simulated clock (window_sim.h): whatever the
// device's period, a page that answers within 40 ms loses nothing, no message
// holds more than six packets and no more than three wait for an answer. Prints
// the whole table of loss against device period and answer delay.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "window_sim.h"

namespace tonewick {
namespace {

using namespace std::chrono_literals;

TEST(ackWindow, NoLossWhileThePageAnswersWithin40Milliseconds) {
  std::string table =
      "loss in % of the audio; rows: device period in frames, columns: ack delay in ms\n";
  char cell[16];
  table += "period";
  for (const int d : test::simDelaysMs) {
    std::snprintf(cell, sizeof cell, "%6d", d);
    table += cell;
  }
  table += "\n";
  for (const std::uint32_t period : test::simPeriods) {
    std::snprintf(cell, sizeof cell, "%6u", period);
    table += cell;
    for (const int d : test::simDelaysMs) {
      SCOPED_TRACE("period " + std::to_string(period) + " frames, ack after " + std::to_string(d) +
                   " ms");
      const test::windowRun run = test::simulateWindow(period, std::chrono::milliseconds(d), 5s);
      std::snprintf(cell, sizeof cell, "%6.1f", run.lossPercent());
      table += cell;
      EXPECT_FALSE(run.ended);
      EXPECT_TRUE(run.rising);
      EXPECT_LE(run.largestBatch, batchLimit);
      EXPECT_LE(run.mostUnacknowledged, ackLimit);
      // 5 s of audio reached the page, give or take what is still on its way.
      EXPECT_GT(run.span, 1800u);
      if (d <= 40) {
        EXPECT_EQ(run.delivered, run.span) << run.span - run.delivered << " packets lost";
      }
      // Beyond what three batches hold (48 ms) the window must lose: the
      // simulation sees the window at all.
      if (d >= 60) {
        EXPECT_GT(run.lossPercent(), 10.0);
      }
    }
    table += "\n";
  }
  std::printf("%s", table.c_str());
}

TEST(ackWindow, ALateWakeUpWithTwoBuffersLosesNothingEither) {
  // Every wake-up with two 480-frame buffers (7.5 packets at once, more than the
  // ring holds, if the ring were where the batch forms).
  for (const int d : {0, 9, 20, 40}) {
    SCOPED_TRACE(d);
    const test::windowRun run = test::simulateWindow(480, std::chrono::milliseconds(d), 5s, 2);
    EXPECT_EQ(run.delivered, run.span);
    EXPECT_GT(run.span, 1800u);
  }
}

}  // namespace
}  // namespace tonewick
