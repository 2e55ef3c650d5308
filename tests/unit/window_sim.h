// The acknowledgement window on a simulated clock: the real controller, session
// and encoder, a device that delivers a buffer of a given period, and a page that
// answers every "pcm" with "ack" after a fixed delay. One thread plays the device,
// the UI thread and the page in time order; the UI thread is taken to serve every
// msgDrain before the device's next buffer. Gives how much of the audio the page
// never saw. Used by the unit tests and the benchmark; any one thread.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base64_decode.h"
#include "fake_shell.h"
#include "packet_bytes.h"
#include "stream.h"

namespace tonewick::test {

// What one simulated run saw.
struct windowRun {
  std::uint64_t span = 0;       // sequence numbers from the first delivered to the last
  std::uint64_t delivered = 0;  // packets that reached the page
  std::size_t largestBatch = 0;
  int mostUnacknowledged = 0;
  bool rising = true;  // every number above the one before
  bool ended = false;  // the session ended on the way
  double lossPercent() const {
    return span == 0 ? 100.0 : 100.0 * static_cast<double>(span - delivered) / span;
  }
};

// Device period in frames, the page's delay from a "pcm" to its "ack", the
// simulated length, and how often a wake-up comes late: of every doubleEvery
// periods, the last but one is delivered together with the last (0: never; 2:
// every wake-up brings two buffers).
inline windowRun simulateWindow(std::uint32_t periodFrames, std::chrono::microseconds ackDelay,
                                std::chrono::seconds length = std::chrono::seconds(10),
                                int doubleEvery = 5) {
  using namespace std::chrono;
  struct world : shell {
    steady_clock::time_point now{};
    int drains = 0;  // msgDrain posted and not yet served
    microseconds ackDelay{};
    std::deque<steady_clock::time_point> acks;  // when the page answers, in order
    std::vector<std::uint32_t> seqs;
    std::size_t largest = 0;
    std::string pcmHead;

    bool hasWebview() override { return true; }
    bool post(std::string_view text) override {
      if (!text.starts_with(pcmHead)) return true;
      const auto bytes = unbase64(text.substr(pcmHead.size()));
      if (!bytes) return true;
      largest = std::max(largest, bytes->size() / sizeof(packet));
      for (std::size_t at = 0; at + sizeof(packet) <= bytes->size(); at += sizeof(packet))
        seqs.push_back(sequenceOf(&(*bytes)[at]));
      acks.push_back(now + ackDelay);
      return true;
    }
    void askConsent() override {}
    std::string source() override { return std::string(appURL); }
    bool ask(std::string_view) override { return true; }
    void notify(std::string_view) override {}
    bool startTasks(std::shared_ptr<session>) override { return true; }
  } w;
  w.ackDelay = ackDelay;
  w.pcmHead = "pcm:" + fakes::tokenA + ":";

  const waker wake{[](void* c) noexcept { ++static_cast<world*>(c)->drains; }, &w};
  const clockSource clock{[](void* c) noexcept { return static_cast<world*>(c)->now; }, &w};
  controller ui(w, wake, clock);
  ui.incoming(appURL, fakes::pageMessage("open", fakes::tokenA, 1));
  ui.consent();
  const std::shared_ptr<session> s = ui.activeSession;
  windowRun run;
  if (!s) return run;
  s->signal(word::ready);
  ui.drain();
  w.drains = 0;
  ui.incoming(appURL, fakes::pageMessage("start", fakes::tokenA, 1));
  const std::string ack = fakes::pageMessage("ack", fakes::tokenA, 1);

  encoder enc{};
  const std::vector<float> buffer(periodFrames, 0.25f);
  const auto serve = [&] {
    for (; w.drains > 0; --w.drains) ui.drain();
  };
  const auto deliver = [&] {
    enc.push(buffer, periodFrames, 1, 0, false, false, [&](const packet& p) { s->offer(p); });
    serve();
  };

  const auto period = duration_cast<nanoseconds>(duration<double>(periodFrames / 48000.0));
  const steady_clock::time_point end = steady_clock::time_point{} + length;
  std::int64_t event = 0;
  for (;;) {
    const steady_clock::time_point device = steady_clock::time_point{} + event * period;
    if (device >= end) break;
    // The page's answers that come first (or at the same moment).
    if (!w.acks.empty() && w.acks.front() <= device) {
      w.now = w.acks.front();
      w.acks.pop_front();
      ui.incoming(appURL, ack);
      serve();
      continue;
    }
    w.now = device;
    run.mostUnacknowledged = std::max(run.mostUnacknowledged, s->pending);
    ++event;
    // A late wake-up: this buffer comes with the next one.
    if (doubleEvery > 0 && event % doubleEvery == doubleEvery - 1) continue;
    deliver();
    if (doubleEvery > 0 && event % doubleEvery == 0) deliver();
    run.mostUnacknowledged = std::max(run.mostUnacknowledged, s->pending);
  }

  run.ended = ui.activeSession != s;
  run.largestBatch = w.largest;
  run.delivered = w.seqs.size();
  if (!w.seqs.empty()) run.span = std::uint64_t{w.seqs.back()} - w.seqs.front() + 1;
  for (std::size_t i = 1; i < w.seqs.size(); ++i)
    if (w.seqs[i] <= w.seqs[i - 1]) run.rising = false;
  return run;
}

// The table's rows and columns.
inline constexpr std::uint32_t simPeriods[] = {128, 144, 192, 240, 256, 288, 384, 441, 480};
inline constexpr int simDelaysMs[] = {0, 5, 9, 15, 20, 30, 40, 45, 60, 80};

}  // namespace tonewick::test
