// Every single-precision bit pattern through the encoder's conversion, against a
// reference that shares none of its means: the product formed exactly in double,
// rounded once to single, then rounded to an integer with ties to even by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "packet_bytes.h"
#include "sample16_reference.h"
#include "stream.h"

namespace tonewick {
namespace {

using test::referenceSample16;
using test::sampleOf;

struct mismatch {
  std::uint64_t count = 0;
  std::uint32_t first = 0;
};

// Runs check over [0, 2^32) in slices, one thread per core; check(begin, end)
// returns the mismatches of its slice.
template <class Check>
mismatch everyPattern(Check check) {
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  constexpr std::uint64_t total = std::uint64_t{1} << 32;
  constexpr std::uint64_t slice = std::uint64_t{1} << 22;  // many slices balance the cores
  std::atomic<std::uint64_t> next{0};
  std::vector<mismatch> found(threads);
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      for (;;) {
        const std::uint64_t begin = next.fetch_add(slice);
        if (begin >= total) return;
        const mismatch m = check(begin, begin + slice);
        if (m.count > 0 && found[t].count == 0) found[t].first = m.first;
        found[t].count += m.count;
      }
    });
  }
  for (std::thread& th : pool) th.join();
  mismatch all;
  for (const mismatch& m : found) {
    if (m.count > 0 && all.count == 0) all.first = m.first;
    all.count += m.count;
  }
  return all;
}

TEST(ExhaustiveConversion, Sample16MatchesTheReferenceForEveryFloat) {
  const mismatch m = everyPattern([](std::uint64_t begin, std::uint64_t end) {
    mismatch local;
    for (std::uint64_t b = begin; b < end; ++b) {
      const auto bits = static_cast<std::uint32_t>(b);
      if (sample16(std::bit_cast<float>(bits)) != referenceSample16(bits)) {
        if (local.count++ == 0) local.first = bits;
      }
    }
    return local;
  });
  EXPECT_EQ(m.count, 0u) << "first at bits 0x" << std::hex << m.first;
}

// The vector paths push has, and their names in failure messages. Its scalar path
// converts each sample with sample16 itself, which the test above puts every
// pattern through; encoder_test checks that path's handling of the buffer.
constexpr isa pushPaths[] = {isa::sse2, isa::avx2};
constexpr const char* pathName[] = {"scalar", "sse2", "ssse3", "avx2"};

TEST(ExhaustiveConversion, PushMatchesTheReferenceForEveryFloatOnEveryPath) {
  // One mono buffer per step: push's block path, as the capture engine drives it,
  // once per vector path the processor runs, against one reference per step.
  std::vector<isa> paths;
  for (const isa p : pushPaths)
    if (runs(p)) paths.push_back(p);
  for (const isa p : pushPaths)
    if (!runs(p))
      std::printf("[ note ] this processor does not run push's %s path\n", pathName[int(p)]);
  if (paths.empty()) GTEST_SKIP() << "this processor runs none of push's vector paths";
  std::vector<mismatch> found(paths.size());
  std::mutex foundLock;
  everyPattern([&](std::uint64_t begin, std::uint64_t end) {
    constexpr std::int64_t frames = 4096;
    std::vector<float> samples(frames);
    std::vector<std::int16_t> expected(frames);
    std::vector<mismatch> local(paths.size());
    std::vector<encoder> encoders(paths.size());
    for (std::size_t k = 0; k < paths.size(); ++k) encoders[k].path = paths[k];
    for (std::uint64_t at = begin; at < end; at += frames) {
      for (std::int64_t i = 0; i < frames; ++i) {
        const auto bits = static_cast<std::uint32_t>(at + static_cast<std::uint64_t>(i));
        samples[static_cast<std::size_t>(i)] = std::bit_cast<float>(bits);
        expected[static_cast<std::size_t>(i)] = referenceSample16(bits);
      }
      for (std::size_t k = 0; k < paths.size(); ++k) {
        std::uint64_t block = at;
        mismatch& m = local[k];
        const bool taken =
            encoders[k].push(samples, frames, 1, 0, false, false, [&](const packet& p) {
              for (int j = 0; j < 128; ++j, ++block) {
                if (sampleOf(p, j) != expected[block - at] && m.count++ == 0)
                  m.first = static_cast<std::uint32_t>(block);
              }
            });
        if ((!taken || block != at + frames) && m.count++ == 0)
          m.first = static_cast<std::uint32_t>(at);
      }
    }
    const std::lock_guard hold(foundLock);
    for (std::size_t k = 0; k < paths.size(); ++k) {
      if (local[k].count > 0 && (found[k].count == 0 || local[k].first < found[k].first))
        found[k].first = local[k].first;
      found[k].count += local[k].count;
    }
    return mismatch{};
  });
  for (std::size_t k = 0; k < paths.size(); ++k)
    EXPECT_EQ(found[k].count, 0u) << pathName[int(paths[k])] << " path: first at bits 0x"
                                  << std::hex << found[k].first;
}

TEST(ExhaustiveConversion, ReferenceAgreesWithKnownValues) {
  // The reference itself, on the values whose results are known by hand.
  EXPECT_EQ(referenceSample16(std::bit_cast<std::uint32_t>(1.0f)), 32767);
  EXPECT_EQ(referenceSample16(std::bit_cast<std::uint32_t>(-1.0f)), -32767);
  EXPECT_EQ(referenceSample16(std::bit_cast<std::uint32_t>(0.25f)), 8192);
  EXPECT_EQ(referenceSample16(std::bit_cast<std::uint32_t>(1.0f - 0x1p-16f)), 32766);
  EXPECT_EQ(referenceSample16(std::bit_cast<std::uint32_t>(2.5f / 32767.0f)), 2);
  EXPECT_EQ(referenceSample16(std::bit_cast<std::uint32_t>(-1.5f / 32767.0f)), -2);
  EXPECT_EQ(referenceSample16(0x7FC00000u), 0);
  EXPECT_EQ(referenceSample16(0xFF800000u), 0);
}

}  // namespace
}  // namespace tonewick
