// The audio path through the session: the capture thread's push and offer, the UI
// thread's drain of a batch of six (take, the Base64 "pcm" text, post) and the
// page's acknowledgement of it (first-party test and decoding), each timed on one
// thread; then one producer thread offering numbered packets as fast as it can
// while the pump drains, counting what was lost on the way. Prints the cost per
// batch and the whole pipeline's CPU as a share of one core at 48 kHz.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base64_decode.h"
#include "bench_runs.h"
#include "fake_shell.h"
#include "packet_bytes.h"
#include "session.h"
#include "stream.h"

namespace {

using tonewick::bench::baseName;
using tonewick::bench::keepLeast;
using tonewick::bench::timeIteration;

using namespace tonewick;

const std::string& token = fakes::tokenA;

// Any thread: msgDrain posts, counted.
std::atomic<std::uint64_t> wakes{0};
void countWakeAt(void*) noexcept {
  wakes.fetch_add(1, std::memory_order_relaxed);
}
constexpr waker countWake{countWakeAt, nullptr};

// The sequence numbers of the packets in a "pcm" text; empty when it is not one.
std::vector<std::uint32_t> sequences(std::string_view text) {
  const std::string head = "pcm:" + token + ":";
  std::vector<std::uint32_t> seqs;
  if (!text.starts_with(head)) return seqs;
  const auto bytes = test::unbase64(text.substr(head.size()));
  if (!bytes) return seqs;
  for (std::size_t at = 0; at + 260 <= bytes->size(); at += 260)
    seqs.push_back(test::sequenceOf(&(*bytes)[at]));
  return seqs;
}

void drainSix(benchmark::State& state) {
  fakes::keepingShell out;
  controller pump(out, countWake);
  pump.incoming(appURL, fakes::pageMessage("open", token, 1));
  const std::shared_ptr<session> s = pump.activeSession;
  const std::string ack = fakes::pageMessage("ack", token, 1);

  std::atomic<bool> running{true};
  std::uint64_t offered = 0;  // the producer's; read after it is joined
  std::atomic<std::uint64_t> put{0};
  std::thread producer([&] {
    packet p{};
    for (std::size_t i = 4; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(i * 37);
    for (std::uint32_t seq = 0; running.load(std::memory_order_relaxed); ++seq) {
      for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(seq >> (8 * i));
      ++offered;
      if (s->offer(p)) {
        put.fetch_add(1, std::memory_order_relaxed);
      } else {
        // Full: the packet is dropped, as on the capture thread; give the pump a
        // moment rather than hammering the ring's counters (on one core, its turn).
        std::this_thread::yield();
      }
    }
  });

  std::vector<std::uint32_t> got;
  std::uint64_t announced = 0, batches = 0, short_batches = 0, disorder = 0;
  const auto collect = [&] {
    const std::vector<std::uint32_t> seqs = sequences(out.last);
    for (const std::uint32_t q : seqs) {
      if (!got.empty() && q <= got.back()) ++disorder;
      got.push_back(q);
    }
    announced += seqs.size();
    if (seqs.size() != 6) ++short_batches;
    ++batches;
    pump.incoming(appURL, ack);  // the page's answer, so pending never reaches 3
  };

  for (auto _ : state) {
    // Untimed: wait until six puts are waiting (their one msgDrain is owed).
    while (put.load(std::memory_order_relaxed) - announced < 6) std::this_thread::yield();
    const std::uint64_t posts = out.posts;
    timeIteration(state, [&] { pump.drain(); });
    if (out.posts != posts) collect();
  }
  running.store(false);
  producer.join();
  for (std::uint64_t posts = out.posts;; posts = out.posts) {
    pump.drain();
    if (out.posts == posts) break;
    collect();
  }

  state.counters["batches"] = static_cast<double>(batches);
  state.counters["not_six"] = static_cast<double>(short_batches);
  state.counters["offered"] = static_cast<double>(offered);
  state.counters["dropped_full"] = static_cast<double>(offered - put.load());
  state.counters["lost"] = static_cast<double>(put.load() - got.size());
  state.counters["out_of_order"] = static_cast<double>(disorder);
}

// offer and take on one thread with the ring never full: the bare hand-off.
void offerTake(benchmark::State& state) {
  session s(message{op::open, token, "en", 1, ""}, countWake);
  packet p{};
  packet q{};
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.offer(p));
    benchmark::DoNotOptimize(s.data.take(q));
    benchmark::ClobberMemory();
  }
}

// A session open and started on a keeping shell, as the pump sees it.
struct pumpFixture {
  fakes::keepingShell out;
  controller pump{out, countWake};
  std::shared_ptr<session> s;
  const std::string ack = fakes::pageMessage("ack", token, 1);
  packet p{};
  pumpFixture() {
    pump.incoming(appURL, fakes::pageMessage("open", token, 1));
    s = pump.activeSession;
    for (std::size_t i = 4; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(i * 37);
  }
};

// One drain moving a batch of six (timed), the six offered and acknowledged
// around it (not timed); one thread.
void drainOne(benchmark::State& state) {
  pumpFixture f;
  std::uint32_t seq = 0;
  for (auto _ : state) {
    for (int k = 0; k < 6; ++k, ++seq) {
      for (int i = 0; i < 4; ++i) f.p[i] = static_cast<std::uint8_t>(seq >> (8 * i));
      f.s->offer(f.p);
    }
    const std::uint64_t posts = f.out.posts;
    timeIteration(state, [&] { f.pump.drain(); });
    if (f.out.posts == posts) state.SkipWithError("drain posted nothing");
    f.pump.incoming(appURL, f.ack);
  }
}

// The page's acknowledgement of a batch, as the web-message handler hands it over.
void acknowledge(benchmark::State& state) {
  pumpFixture f;
  for (auto _ : state) {
    f.pump.incoming(appURL, f.ack);
    benchmark::ClobberMemory();
  }
  if (f.pump.activeSession != f.s) state.SkipWithError("the session ended");
}

// Its two parts alone.
void firstPartyTest(benchmark::State& state) {
  const std::string address = std::string(appURL) + "#" + token;
  for (auto _ : state) benchmark::DoNotOptimize(firstParty(address));
}
void decodeAck(benchmark::State& state) {
  const std::string ack = fakes::pageMessage("ack", token, 1);
  for (auto _ : state) {
    auto m = decodeMessage(ack);
    benchmark::DoNotOptimize(m);
  }
}

// push of one stereo 480-frame buffer, the shape shared-mode capture usually hands over.
void pushStereo(benchmark::State& state) {
  std::vector<float> samples(960);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = 0.9f * std::sin(0.0288f * static_cast<float>(i));
  encoder e;
  for (auto _ : state) {
    e.push(samples, 480, 2, 1, false, false, [](const packet& p) { benchmark::DoNotOptimize(p); });
    benchmark::ClobberMemory();
  }
}

// Prints as usual and keeps the last run of each benchmark for the summary.
class collector : public benchmark::ConsoleReporter {
 public:
  collector() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration && !run.error_occurred)
        if (const auto at = last.find(baseName(run));
            at == last.end() || run.GetAdjustedRealTime() < at->second.GetAdjustedRealTime())
          last[baseName(run)] = run;
  }
  std::map<std::string, Run> last;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RegisterBenchmark("push_stereo_480", pushStereo);
  benchmark::RegisterBenchmark("offer_then_take", offerTake);
  benchmark::RegisterBenchmark("drain_one_batch", drainOne)->UseManualTime();
  benchmark::RegisterBenchmark("ack", acknowledge);
  benchmark::RegisterBenchmark("ack_firstParty", firstPartyTest);
  benchmark::RegisterBenchmark("ack_decodeMessage", decodeAck);
  benchmark::RegisterBenchmark("drain_six_with_producer", drainSix)
      ->UseManualTime()
      ->Unit(benchmark::kNanosecond);
  collector report;
  benchmark::RunSpecifiedBenchmarks(&report);
  benchmark::Shutdown();

  const auto ns = [&](const std::string& name) {
    const auto at = report.last.find(name);
    return at == report.last.end() ? std::numeric_limits<double>::quiet_NaN()
                                   : at->second.GetAdjustedRealTime();
  };
  const double push = ns("push_stereo_480"), offer = ns("offer_then_take"),
               drain = ns("drain_one_batch/manual_time"), ack = ns("ack");
  std::printf(
      "\nper batch of six packets, ns: drain (take, Base64, compose, post) %.0f; "
      "acknowledgement %.0f (first-party test %.0f, decoding %.0f)\n",
      drain, ack, ns("ack_firstParty"), ns("ack_decodeMessage"));
  std::printf("goal: acknowledgement at most 1000 ns: %.0f ns, %.2fx of the limit, %s\n", ack,
              ack / 1000.0, ack <= 1000.0 ? "met" : "NOT met");

  // One second at 48 kHz: 100 stereo buffers of 480 frames pushed, 375 packets
  // offered and taken, 62.5 batches drained and acknowledged. The post's own work
  // (the browser's) is not counted.
  const double packets = sampleRate / 128.0, batches = packets / 6.0;
  const double perSecond = push * (sampleRate / 480.0) + offer * packets + (drain + ack) * batches;
  std::printf(
      "pipeline at 48 kHz: %.1f us of CPU per second = %.4f %% of one core "
      "(push %.1f, offer+take %.1f, drain %.1f, ack %.1f us)\n",
      perSecond / 1000.0, perSecond / 1e9 * 100.0, push * (sampleRate / 480.0) / 1000.0,
      offer * packets / 1000.0, drain * batches / 1000.0, ack * batches / 1000.0);

  const auto at = report.last.find("drain_six_with_producer/manual_time");
  if (at != report.last.end()) {
    const auto& run = at->second;
    const auto counter = [&](const char* name) {
      const auto c = run.counters.find(name);
      return c == run.counters.end() ? 0.0 : c->second.value;
    };
    std::printf(
        "with a producer thread offering flat out: drain %.0f ns per batch\n"
        "  batches %.0f (of other than six: %.0f); packets offered %.0f, dropped on a full "
        "ring %.0f, put but lost %.0f, out of order %.0f\n",
        run.GetAdjustedRealTime(), counter("batches"), counter("not_six"), counter("offered"),
        counter("dropped_full"), counter("lost"), counter("out_of_order"));
  }
  return 0;
}
