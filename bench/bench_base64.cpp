// Base64 of a batch of six packets on every path the processor runs, beside the
// table into a reused buffer, and the whole "pcm" text as the pump writes it.
// Prints the time of each and the ratios the goals name.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench_runs.h"
#include "fake_shell.h"
#include "stream.h"

namespace {

using tonewick::bench::baseName;
using tonewick::bench::keepLeast;

using namespace tonewick;

// Indexed by int(isa), so the order must follow that enum's values. "sse2" holds its place
// although main never asks for it.
constexpr const char* pathNames[] = {"table", "sse2", "ssse3", "avx2"};

// The factor 7 makes the packets differ, and the cast wraps values past 255: byte 20 of packet 1
// is 260 + 7 = 267, stored as 11.
std::vector<packet> six() {
  std::vector<packet> v(batchLimit);
  for (std::size_t k = 0; k < v.size(); ++k)
    for (std::size_t i = 0; i < v[k].size(); ++i)
      v[k][i] = static_cast<std::uint8_t>(i * 13 + k * 7);
  return v;
}

// Views the packets as one run of bytes, relying on the vector's contiguous storage. v must not be
// empty, because of front(), and must outlive the span.
std::span<const std::uint8_t> bytesOf(const std::vector<packet>& v) {
  return {v.front().data(), v.size() * sizeof(packet)};
}

// One path into a buffer kept from call to call.
void reused(benchmark::State& state, isa path) {
  const std::vector<packet> batch = six();
  // Sized before the loop because encodeBase64 writes through a bare pointer with no bound: 1560
  // bytes make 520 groups of three, so 2080 characters.
  std::string out(base64Size(bytesOf(batch).size()), '\0');
  for (auto _ : state) {
    encodeBase64(bytesOf(batch), {}, out.data(), path);
    benchmark::DoNotOptimize(out.data());
    // Makes the compiler treat the buffer as read, so the encoder's stores cannot be dropped as
    // dead.
    benchmark::ClobberMemory();
  }
}

// encodeBatch: the chosen path into a new text.
void batchText(benchmark::State& state) {
  const std::vector<packet> batch = six();
  for (auto _ : state) {
    // Built and destroyed inside the loop, so the time includes the string's own cost as well as
    // the encoding.
    std::string text = encodeBatch(batch);
    benchmark::DoNotOptimize(text);
  }
}

// The "pcm" text the pump posts, into its reused buffer.
void pcmText(benchmark::State& state) {
  const std::vector<packet> batch = six();
  std::string out;
  for (auto _ : state) {
    composeBatch(out, fakes::tokenA, batch);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}

// For scale: a copy of the batch's bytes.
void copyBytes(benchmark::State& state) {
  const std::vector<packet> batch = six();
  std::vector<std::uint8_t> to(bytesOf(batch).size());
  for (auto _ : state) {
    std::memcpy(to.data(), batch.front().data(), to.size());
    benchmark::ClobberMemory();
  }
}

class collector : public benchmark::ConsoleReporter {
 public:
  collector() : ConsoleReporter(OO_Tabular) {}
  // Runs that are aggregates (mean, deviation) or that failed are left out; among repetitions the
  // least time stays.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration && !run.error_occurred)
        keepLeast(ns, baseName(run), run.GetAdjustedRealTime());
  }
  // Times come in each benchmark's own unit, so every registration in main must set kNanosecond
  // for the ratios to hold.
  std::map<std::string, double> ns;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // sse2 is absent because encodeBase64 falls back to the table for it, which would time the same
  // code twice.
  const isa paths[] = {isa::scalar, isa::ssse3, isa::avx2};
  for (const isa p : paths)
    if (runs(p))
      benchmark::RegisterBenchmark((std::string("base64_reused/") + pathNames[int(p)]).c_str(),
                                   reused, p)
          ->Unit(benchmark::kNanosecond);
  benchmark::RegisterBenchmark("encodeBatch", batchText)->Unit(benchmark::kNanosecond);
  benchmark::RegisterBenchmark("composeBatch", pcmText)->Unit(benchmark::kNanosecond);
  benchmark::RegisterBenchmark("memcpy_1560", copyBytes)->Unit(benchmark::kNanosecond);
  collector report;
  // Fills report.ns through ReportRuns, so the summary can be read only after this returns.
  benchmark::RunSpecifiedBenchmarks(&report);
  benchmark::Shutdown();

  // Numerator of every ratio below: 800 ns here against a path's 200 ns prints 4.00x.
  const double table = report.ns["base64_reused/table"];
  std::printf("\nBase64 of six packets (1560 bytes), ns; table / path (higher is faster)\n");
  for (const isa p : paths) {
    if (!runs(p)) {
      std::printf("  %-34s not run by this processor\n", pathNames[int(p)]);
      continue;
    }
    const double t = report.ns[std::string("base64_reused/") + pathNames[int(p)]];
    std::printf("  %-34s %8.0f   %5.2fx\n",
                (std::string(pathNames[int(p)]) + ", reused buffer").c_str(), t, table / t);
  }
  const double batch = report.ns["encodeBatch"], pcm = report.ns["composeBatch"];
  std::printf("  %-34s %8.0f   %5.2fx\n",
              (std::string("encodeBatch (") + pathNames[int(base64Path())] + ", new text)").c_str(),
              batch, table / batch);
  std::printf("  %-34s %8.0f   %5.2fx\n", "composeBatch (whole pcm text)", pcm, table / pcm);
  std::printf("  %-34s %8.0f\n", "memcpy of the 1560 bytes", report.ns["memcpy_1560"]);
  // The test uses the unrounded ratio, so 3.996 prints as 4.00x yet "NOT met". The exit status
  // does not depend on it.
  std::printf("goal: encodeBatch at least 4x the table into a reused buffer: %.2fx, %s\n",
              table / batch, table / batch >= 4.0 ? "met" : "NOT met");
  return 0;
}
