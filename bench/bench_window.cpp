// The acknowledgement window on a simulated clock: prints how much audio a page
// loses against the device's period and the delay of its "ack", for the session
// as it is (window_sim.h), with and without late wake-ups that bring two device
// buffers at once. Figures only; nothing here asserts.
#include <chrono>
#include <cstdio>

#include "window_sim.h"

namespace {

using namespace tonewick;

void table(const char* title, int doubleEvery) {
  std::printf("%s\nloss %% | ack delay in ms ->\nframes", title);
  for (const int d : test::simDelaysMs) std::printf("%7d", d);
  std::printf("\n");
  for (const std::uint32_t period : test::simPeriods) {
    std::printf("%6u", period);
    for (const int d : test::simDelaysMs) {
      const test::windowRun run = test::simulateWindow(period, std::chrono::milliseconds(d),
                                                       std::chrono::seconds(20), doubleEvery);
      std::printf("%7.1f", run.lossPercent());
    }
    std::printf("\n");
  }
  std::printf("\n");
}

}  // namespace

int main() {
  table("20 s of audio per cell; every fifth device wake-up brings two buffers", 5);
  table("20 s of audio per cell; one buffer per wake-up", 0);
  return 0;
}
