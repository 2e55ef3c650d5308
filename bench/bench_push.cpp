// The block encoder's push on each path the processor runs, beside a vectorised
// read of the same samples (the floor) and libsamplerate's src_float_to_short_array,
// for the buffer shapes the capture thread sees. Prints the time per frame of
// each, their ratios, and whether push and the converter give the same values.
//
// The read floor brings every sample of the chosen channel into 8-float vectors
// and folds them into one running maximum, which is what a compiler makes of the
// plainest loop that reads them all: contiguous loads for mono, whole-frame loads
// (the other channel's lanes along) for stereo, one load per sample at wider
// strides, where no vector load holds two of them.
//
// For a strided buffer push gathers one channel out of the interleaved frames as it
// converts; the converter cannot, so it is timed on that channel's samples already
// gathered into a contiguous array (the gathering not timed). That is the
// comparison least favourable to push: the converter does the same conversions
// with none of the gathering. "src+gather" also times the gathering, for scale.
#include <benchmark/benchmark.h>
#include <samplerate.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "bench_runs.h"
#include "packet_bytes.h"
#include "sample16_reference.h"
#include "stream.h"

namespace {

using tonewick::bench::baseName;
using tonewick::bench::keepLeast;

using tonewick::encoder;
using tonewick::packet;

// Main thread only: one buffer shape the capture engine hands to push.
struct shape {
  const char* name;
  std::int64_t frames, channels, channel;
};

constexpr shape shapes[] = {
    {"mono 128", 128, 1, 0},
    {"stereo 480, channel 1", 480, 2, 1},
    {"8 channels 480, channel 7", 480, 8, 7},
    {"64 channels 480, channel 63", 480, 64, 63},
};

constexpr const char* pathNames[] = {"scalar", "sse2", "ssse3", "avx2"};
constexpr tonewick::isa pushPaths[] = {tonewick::isa::scalar, tonewick::isa::sse2,
                                       tonewick::isa::avx2};

// Interleaved frames of a plausible input: a tone near full scale on every channel
// (each with its own phase) plus a little noise; the peaks clip now and then.
std::vector<float> interleaved(const shape& s) {
  std::mt19937 random(42);
  std::uniform_real_distribution<float> noise(-0.06f, 0.06f);
  std::vector<float> v(static_cast<std::size_t>(s.frames * s.channels));
  for (std::int64_t i = 0; i < s.frames; ++i)
    for (std::int64_t c = 0; c < s.channels; ++c)
      v[static_cast<std::size_t>(i * s.channels + c)] =
          0.97f * std::sin(0.0576f * static_cast<float>(i) + static_cast<float>(c)) + noise(random);
  return v;
}

// The chosen channel's samples, contiguous.
std::vector<float> gathered(const std::vector<float>& frames, const shape& s) {
  std::vector<float> v(static_cast<std::size_t>(s.frames));
  for (std::int64_t i = 0; i < s.frames; ++i)
    v[static_cast<std::size_t>(i)] = frames[static_cast<std::size_t>(i * s.channels + s.channel)];
  return v;
}

void perFrame(benchmark::State& state, const shape& s) {
  state.counters["per_frame"] = benchmark::Counter(
      static_cast<double>(s.frames),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

#if defined(__x86_64__)
// The read floor (see the top of this file); call only when the processor runs AVX2.
__attribute__((target("avx2"))) float readFloor(const float* frames, std::int64_t n,
                                                std::int64_t channels, std::int64_t channel) {
  __m256 m = _mm256_set1_ps(-1.0f);
  std::int64_t i = 0;
  if (channels == 1) {
    for (; i + 8 <= n; i += 8) m = _mm256_max_ps(m, _mm256_loadu_ps(frames + i));
  } else if (channels == 2) {
    for (; i + 4 <= n; i += 4) m = _mm256_max_ps(m, _mm256_loadu_ps(frames + 2 * i));
  } else {
    const float* p = frames + channel;
    const std::int64_t c = channels;
    for (; i + 8 <= n; i += 8, p += 8 * c)
      m = _mm256_max_ps(m, _mm256_setr_ps(p[0], p[c], p[2 * c], p[3 * c], p[4 * c], p[5 * c],
                                          p[6 * c], p[7 * c]));
  }
  alignas(32) float lanes[8];
  _mm256_store_ps(lanes, m);
  float r = lanes[channels == 2 ? static_cast<int>(channel) : 0];
  for (int k = 1; k < 8; ++k)
    if (channels != 2 || k % 2 == channel) r = std::max(r, lanes[k]);
  for (; i < n; ++i) r = std::max(r, frames[i * channels + channel]);
  return r;
}
#endif

void readChannel(benchmark::State& state, shape s) {
  const std::vector<float> samples = interleaved(s);
#if defined(__x86_64__)
  for (auto _ : state) {
    float m = readFloor(samples.data(), s.frames, s.channels, s.channel);
    benchmark::DoNotOptimize(m);
    benchmark::ClobberMemory();
  }
#else
  state.SkipWithError("no vector read on this processor");
#endif
  perFrame(state, s);
}

void push(benchmark::State& state, shape s, tonewick::isa path) {
  const std::vector<float> samples = interleaved(s);
  encoder e;
  e.path = path;
  std::uint64_t packets = 0;
  for (auto _ : state) {
    // By reference, as the capture run hands each packet to the session's offer
    // (whose copy into the ring is offer's cost, timed with it).
    const bool taken =
        e.push(samples, s.frames, s.channels, s.channel, false, false, [&](const packet& p) {
          benchmark::DoNotOptimize(p);
          ++packets;
        });
    benchmark::DoNotOptimize(taken);
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(packets);
  perFrame(state, s);
}

void converter(benchmark::State& state, shape s) {
  const std::vector<float> in = gathered(interleaved(s), s);
  std::vector<short> out(in.size());
  for (auto _ : state) {
    src_float_to_short_array(in.data(), out.data(), static_cast<int>(in.size()));
    benchmark::ClobberMemory();
  }
  perFrame(state, s);
}

void converterWithGather(benchmark::State& state, shape s) {
  const std::vector<float> samples = interleaved(s);
  std::vector<float> in(static_cast<std::size_t>(s.frames));
  std::vector<short> out(in.size());
  for (auto _ : state) {
    for (std::int64_t i = 0; i < s.frames; ++i)
      in[static_cast<std::size_t>(i)] =
          samples[static_cast<std::size_t>(i * s.channels + s.channel)];
    src_float_to_short_array(in.data(), out.data(), static_cast<int>(in.size()));
    benchmark::ClobberMemory();
  }
  perFrame(state, s);
}

// Prints as usual and keeps each run's nanoseconds per frame for the summary.
class collector : public benchmark::ConsoleReporter {
 public:
  collector() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const auto at = run.counters.find("per_frame");
      if (at != run.counters.end()) keepLeast(perFrameNs, baseName(run), at->second.value * 1e9);
    }
  }
  std::map<std::string, double> perFrameNs;
};

// The 16-bit values push writes for whole blocks of one buffer into a fresh encoder.
std::vector<std::int16_t> pushed(const std::vector<float>& samples, const shape& s) {
  std::vector<std::int16_t> out;
  encoder e;
  e.push(samples, s.frames, s.channels, s.channel, false, false, [&](const packet& p) {
    for (int k = 0; k < 128; ++k) out.push_back(tonewick::test::sampleOf(p, k));
  });
  return out;
}

std::vector<std::int16_t> converted(const std::vector<float>& in) {
  std::vector<short> out(in.size());
  src_float_to_short_array(in.data(), out.data(), static_cast<int>(in.size()));
  return {out.begin(), out.end()};
}

// The conversion rule worked out independently of push.
std::vector<std::int16_t> ruled(const std::vector<float>& in) {
  std::vector<std::int16_t> out;
  for (const float f : in)
    out.push_back(tonewick::test::referenceSample16(std::bit_cast<std::uint32_t>(f)));
  return out;
}

// How far push and the converter agree on the samples, with the first few that
// differ; and whether push keeps to its own rule on them.
void compare(const char* what, const std::vector<float>& in) {
  std::vector<float> padded = in;  // whole blocks, so push writes every value
  padded.resize((in.size() + 127) / 128 * 128, 0.0f);
  const std::vector<std::int16_t> a =
      pushed(padded, {what, static_cast<std::int64_t>(padded.size()), 1, 0});
  const std::vector<std::int16_t> b = converted(in);
  std::size_t differ = 0;
  int worst = 0;
  std::string examples;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (a[i] == b[i]) continue;
    ++differ;
    worst = std::max(worst, std::abs(a[i] - b[i]));
    if (differ <= 4 || in.size() <= 32) {
      char line[96];
      std::snprintf(line, sizeof line, "    %a: push %d, converter %d\n",
                    static_cast<double>(in[i]), a[i], b[i]);
      examples += line;
    }
  }
  const std::vector<std::int16_t> rule = ruled(in);
  const bool own = std::equal(rule.begin(), rule.end(), a.begin());
  std::printf(
      "  %-28s push %s its rounding rule; against the converter %s: %zu of %zu "
      "differ (largest difference %d)\n%s",
      what, own ? "keeps to" : "BREAKS", differ == 0 ? "bit-exact" : "not bit-exact", differ,
      in.size(), worst, examples.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  for (const shape& s : shapes) {
    if (tonewick::runs(tonewick::isa::avx2))
      benchmark::RegisterBenchmark((std::string("read/") + s.name).c_str(), readChannel, s);
    for (const tonewick::isa p : pushPaths)
      if (tonewick::runs(p))
        benchmark::RegisterBenchmark(
            (std::string("push_") + pathNames[static_cast<int>(p)] + "/" + s.name).c_str(), push, s,
            p);
    benchmark::RegisterBenchmark((std::string("src/") + s.name).c_str(), converter, s);
    if (s.channels > 1)
      benchmark::RegisterBenchmark((std::string("src+gather/") + s.name).c_str(),
                                   converterWithGather, s);
  }
  collector report;
  benchmark::RunSpecifiedBenchmarks(&report);
  benchmark::Shutdown();

  const auto get = [&](const std::string& kind, const shape& s) {
    const auto at = report.perFrameNs.find(kind + "/" + s.name);
    return at == report.perFrameNs.end() ? std::numeric_limits<double>::quiet_NaN() : at->second;
  };
  const char* chosen = pathNames[static_cast<int>(tonewick::pushPath())];
  std::printf(
      "\nns per frame (converter timed on the channel already gathered); push is the "
      "chosen path, %s\n",
      chosen);
  std::printf("  %-28s %8s %8s %8s %8s %10s %8s %9s %11s\n", "case", "read", "scalar", "sse2",
              "avx2", "push/read", "src", "push/src", "src+gather");
  bool met = true;
  for (const shape& s : shapes) {
    const double r = get("read", s), p = get(std::string("push_") + chosen, s), c = get("src", s);
    met = met && p / r <= 3.0;
    std::printf("  %-28s %8.3f %8.3f %8.3f %8.3f %9.2fx %8.3f %8.2fx %11.3f\n", s.name, r,
                get("push_scalar", s), get("push_sse2", s), get("push_avx2", s), p / r, c, p / c,
                get("src+gather", s));
  }
  std::printf("  sse2 / avx2 (the AVX2 path's gain):");
  for (const shape& s : shapes) std::printf(" %.2fx", get("push_sse2", s) / get("push_avx2", s));
  std::printf("\ngoal: push at most 3x the read floor on every shape: %s\n",
              met ? "met" : "NOT met");

  // libsamplerate scales by 32768 and clips to [-32768, 32767]; push scales by
  // 32767 and never gives -32768, so the two part wherever that shows.
  std::printf("\npush against src_float_to_short_array, value for value\n");
  for (const shape& s : shapes) compare(s.name, gathered(interleaved(s), s));
  // Where the two rules part: scale (32767 against 32768), -1 and beyond, ties,
  // the largest value below 1, NaN and the infinities.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  compare("chosen inputs", {0.0f, 0.25f, -0.25f, 1.0f, -1.0f, 1.5f, -7.0f, 0.5f, 2.5f / 32767.0f,
                            1.5f / 32767.0f, 0.5f / 32767.0f, 1.0f - 0x1p-16f, nan, inf, -inf});
  return 0;
}
