// Every single-precision bit pattern through the encoder's conversion, against a
// reference that shares none of its means: the product formed exactly in double,
// rounded once to single, then rounded to an integer with ties to even by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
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

TEST(ExhaustiveConversion, PushMatchesTheReferenceForEveryFloat) {
  // One mono buffer per step: push's block path, as the capture engine drives it.
  const mismatch m = everyPattern([](std::uint64_t begin, std::uint64_t end) {
    constexpr std::int64_t frames = 4096;
    std::vector<float> samples(frames);
    mismatch local;
    encoder e;
    for (std::uint64_t at = begin; at < end; at += frames) {
      for (std::int64_t i = 0; i < frames; ++i)
        samples[static_cast<std::size_t>(i)] =
            std::bit_cast<float>(static_cast<std::uint32_t>(at + static_cast<std::uint64_t>(i)));
      std::uint64_t block = at;
      const bool taken = e.push(samples, frames, 1, 0, false, false, [&](const packet& p) {
        for (int k = 0; k < 128; ++k, ++block) {
          const auto bits = static_cast<std::uint32_t>(block);
          if (sampleOf(p, k) != referenceSample16(bits) && local.count++ == 0) local.first = bits;
        }
      });
      if (!taken || block != at + frames) {
        if (local.count++ == 0) local.first = static_cast<std::uint32_t>(at);
      }
    }
    return local;
  });
  EXPECT_EQ(m.count, 0u) << "first at bits 0x" << std::hex << m.first;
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
