// The audio path through the session: one producer thread offering numbered
// packets as fast as it can while the UI thread's pump drains them six at a time,
// building the Base64 "pcm" text and posting it. Prints the cost of one drain that
// moves a batch of six, and counts what was lost on the way.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base64_decode.h"
#include "fake_shell.h"
#include "packet_bytes.h"
#include "session.h"
#include "stream.h"

namespace {

using namespace tonewick;

const std::string& token = fakes::tokenA;

// Any thread: msgDrain posts, counted.
std::atomic<std::uint64_t> wakes{0};
void countWakeAt(void*) noexcept {
  wakes.fetch_add(1, std::memory_order_relaxed);
}
constexpr waker countWake{countWakeAt, nullptr};

// UI thread only: a shell whose post keeps the last text (its storage reused, as
// the real post's conversion to UTF-16 costs about one copy).
struct quietShell : shell {
  std::string last;
  std::uint64_t posts = 0;
  bool hasWebview() override { return true; }
  bool post(std::string_view text) override {
    last.assign(text);
    ++posts;
    return true;
  }
  void askConsent() override {}
  std::string source() override { return std::string(appURL); }
  bool ask(std::string_view) override { return true; }
  void notify(std::string_view) override {}
  bool startTasks(std::shared_ptr<session>) override { return true; }
};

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
  quietShell out;
  controller pump(out, countWake);
  pump.incoming(appURL, fakes::pageMessage("open", token, 1));
  const std::shared_ptr<session> s = pump.activeSession;
  const std::string ack = fakes::pageMessage("ack", token, 1);

  std::atomic<bool> running{true};
  std::uint64_t offered = 0, put = 0;  // the producer's; read after it is joined
  const std::uint64_t wakesBefore = wakes.load();
  std::thread producer([&] {
    packet p{};
    for (std::size_t i = 4; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(i * 37);
    for (std::uint32_t seq = 0; running.load(std::memory_order_relaxed); ++seq) {
      for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(seq >> (8 * i));
      ++offered;
      if (s->offer(p)) {
        ++put;
      } else {
        // Full: the packet is dropped, as on the capture thread; give the pump a
        // moment rather than hammering the ring's counters.
        for (int spin = 0; spin < 64; ++spin) benchmark::DoNotOptimize(spin);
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
    // Untimed: wait until six puts have been announced, as coalesced msgDrains.
    while (wakes.load(std::memory_order_relaxed) - wakesBefore - announced < 6) {
    }
    const std::uint64_t posts = out.posts;
    const auto start = std::chrono::steady_clock::now();
    pump.drain();
    const auto stop = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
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
  state.counters["dropped_full"] = static_cast<double>(offered - put);
  state.counters["lost"] = static_cast<double>(put - got.size());
  state.counters["out_of_order"] = static_cast<double>(disorder);
}

// offer and take on one thread with the ring never full: the bare hand-off.
void offerTake(benchmark::State& state) {
  session s(message{op::open, token, "en", 1}, countWake);
  packet p{};
  packet q{};
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.offer(p));
    benchmark::DoNotOptimize(s.data.take(q));
    benchmark::ClobberMemory();
  }
}

// The Base64 text of six packets alone.
void encodeSix(benchmark::State& state) {
  std::vector<packet> six(6);
  for (packet& p : six)
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(i * 13);
  for (auto _ : state) {
    std::string text = encodeBatch(six);
    benchmark::DoNotOptimize(text);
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
        last[run.benchmark_name()] = run;
  }
  std::map<std::string, Run> last;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RegisterBenchmark("drain_six_with_producer", drainSix)
      ->UseManualTime()
      ->Unit(benchmark::kNanosecond);
  benchmark::RegisterBenchmark("offer_then_take", offerTake)->Unit(benchmark::kNanosecond);
  benchmark::RegisterBenchmark("encode_batch_of_six", encodeSix)->Unit(benchmark::kNanosecond);
  collector report;
  benchmark::RunSpecifiedBenchmarks(&report);
  benchmark::Shutdown();

  const auto at = report.last.find("drain_six_with_producer/manual_time");
  if (at != report.last.end()) {
    const auto& run = at->second;
    const auto counter = [&](const char* name) {
      const auto c = run.counters.find(name);
      return c == run.counters.end() ? 0.0 : c->second.value;
    };
    std::printf(
        "\ndrain of one batch of six (take, Base64, compose, post): %.0f ns per batch\n"
        "  batches %.0f (of other than six: %.0f); packets offered %.0f, dropped on a full "
        "ring %.0f, put but lost %.0f, out of order %.0f\n",
        run.GetAdjustedRealTime(), counter("batches"), counter("not_six"), counter("offered"),
        counter("dropped_full"), counter("lost"), counter("out_of_order"));
  }
  return 0;
}
