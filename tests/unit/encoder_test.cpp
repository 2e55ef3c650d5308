/*
 * Checks the conversion of float audio samples to 16-bit integers and the encoder that gathers one
 * channel of interleaved buffers into numbered packets of 128 samples. A small helper runs push
 * and keeps the emitted packets, so a test can compare them with the state left behind: seq, the
 * number due next, and fill, the count of samples still waiting. sample16 is first pinned by
 * hand-written values, then serves as the reference for the instruction-set paths.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "packet_bytes.h"
#include "stream.h"

namespace tonewick {
namespace {

using test::sampleOf;
using test::sequenceOf;

// An encoder with a list of what it emitted.
struct recorder {
  encoder e;
  std::vector<packet> out;
  bool push(const std::vector<float>& samples, std::int64_t frames, std::int64_t channels = 1,
            std::int64_t channel = 0, bool silent = false, bool discontinuity = false) {
    return e.push(samples, frames, channels, channel, silent, discontinuity,
                  [this](packet p) { out.push_back(p); });
  }
};

// Frame i of a mono ramp: sample value i + base after conversion.
std::vector<float> ramp(int frames, int base) {
  // Dividing by 32767 undoes the scaling in sample16, so ramp(127, -100) comes out as -100 to 26
  // and a misplaced sample shows by its value.
  std::vector<float> v;
  for (int i = 0; i < frames; ++i) v.push_back(static_cast<float>(i + base) / 32767.0f);
  return v;
}

// The scale is 32767 on both sides, so full negative is -32767. Finite values beyond it are
// clamped, while NaN and the infinities give 0.
TEST(Sample16, Conversions) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    float x;
    std::int16_t r;
  } cases[] = {
      {1.0f, 32767},
      {-1.0f, -32767},
      {1.5f, 32767},
      {-7.0f, -32767},
      {0.25f, 8192},  // 8191.75
      {-0.25f, -8192},
      {0.0f, 0},
      {-0.0f, 0},
      {nan, 0},
      {-nan, 0},
      {std::bit_cast<float>(0x7f800001u), 0},  // signalling NaN
      {inf, 0},
      {-inf, 0},
      {FLT_MAX, 32767},
      {-FLT_MAX, -32767},
      {FLT_MIN, 0},
      {std::bit_cast<float>(1u), 0},  // smallest subnormal
      {1.0f - 0x1p-16f, 32766},       // the product rounds to 32766.5 in single, then to even
      {0.5f, 16384},                  // 16383.5 ties to even
      {-0.5f, -16384},
  };
  for (const auto& c : cases) EXPECT_EQ(sample16(c.x), c.r) << std::hexfloat << c.x;
}

TEST(Sample16, TiesGoToEven) {
  const struct {
    float tie;
    std::int16_t r;
  } cases[] = {{0.5f, 0}, {1.5f, 2}, {2.5f, 2}, {3.5f, 4}, {-0.5f, 0}, {-1.5f, -2}, {-2.5f, -2}};
  for (const auto& c : cases) {
    const float x = c.tie / 32767.0f;
    // The division and the multiplication each round in single precision. A product slightly off
    // the tie would test ordinary rounding, so the test stops there.
    ASSERT_EQ(x * 32767.0f, c.tie) << "the single product must be the exact tie";
    EXPECT_EQ(sample16(x), c.r) << c.tie;
  }
}

TEST(EncoderPush, OneBlockOfMonoIsPacketZero) {
  recorder r;
  ASSERT_TRUE(r.push(ramp(128, 0), 128));
  ASSERT_EQ(r.out.size(), 1u);
  EXPECT_EQ(sequenceOf(r.out[0]), 0u);
  for (int k = 0; k < 128; ++k) EXPECT_EQ(sampleOf(r.out[0], k), k);
  EXPECT_EQ(r.e.seq, 1u);
  EXPECT_EQ(r.e.fill, 0);
}

TEST(EncoderPush, BlocksRunAcrossCalls) {
  recorder r;
  // 127 samples leave the block one short, so the single one pushed next completes it; -0.5 gives
  // -16383.5, which rounds to the even -16384.
  ASSERT_TRUE(r.push(ramp(127, -100), 127));
  EXPECT_TRUE(r.out.empty());
  EXPECT_EQ(r.e.fill, 127);
  ASSERT_TRUE(r.push({-0.5f}, 1));
  ASSERT_EQ(r.out.size(), 1u);
  EXPECT_EQ(sampleOf(r.out[0], 0), -100);
  EXPECT_EQ(sampleOf(r.out[0], 126), 26);
  EXPECT_EQ(sampleOf(r.out[0], 127), -16384);

  recorder big;  // one call completes three blocks and leaves 96 pending
  ASSERT_TRUE(big.push(ramp(480, 0), 480));
  ASSERT_EQ(big.out.size(), 3u);
  for (std::uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(sequenceOf(big.out[i]), i);
    EXPECT_EQ(sampleOf(big.out[i], 0), static_cast<int>(128 * i));
    EXPECT_EQ(sampleOf(big.out[i], 127), static_cast<int>(128 * i + 127));
  }
  EXPECT_EQ(big.e.fill, 96);
}

TEST(EncoderPush, DiscontinuityDropsPendingAndSkipsANumber) {
  recorder r;
  // 300 frames emit packets 0 and 1 and leave 44 samples waiting. The flagged push drops those 44
  // and gives up number 2, so its own block goes out as 3 and the gap shows in the numbering.
  ASSERT_TRUE(r.push(ramp(300, 1000), 300));
  ASSERT_EQ(r.out.size(), 2u);
  EXPECT_EQ(sequenceOf(r.out[1]), 1u);
  EXPECT_EQ(r.e.fill, 44);
  ASSERT_TRUE(r.push(ramp(128, -50), 128, 1, 0, false, true));
  ASSERT_EQ(r.out.size(), 3u);
  EXPECT_EQ(sequenceOf(r.out[2]), 3u);
  for (int k = 0; k < 128; ++k) EXPECT_EQ(sampleOf(r.out[2], k), k - 50);

  recorder first;  // a first buffer flagged as a discontinuity starts at 1
  ASSERT_TRUE(first.push(ramp(128, 0), 128, 1, 0, false, true));
  ASSERT_EQ(first.out.size(), 1u);
  EXPECT_EQ(sequenceOf(first.out[0]), 1u);
}

TEST(EncoderPush, EmptyBuffer) {
  recorder r;
  ASSERT_TRUE(r.push(ramp(10, 0), 10));
  ASSERT_TRUE(r.push({}, 0));
  EXPECT_EQ(r.e.fill, 10);
  EXPECT_EQ(r.e.seq, 0u);
  // No frames, yet the flag still acts: the 10 waiting samples go and seq moves from 0 to 1.
  ASSERT_TRUE(r.push({}, 0, 4, 3, false, true));
  EXPECT_TRUE(r.out.empty());
  EXPECT_EQ(r.e.fill, 0);
  EXPECT_EQ(r.e.seq, 1u);
}

// frames must be 0 to 48000, channels 1 to 64, channel from 0 to channels - 1, and the samples
// must not fall short of frames times channels, as 19 does for 10 stereo frames. The silent cases
// show that silence does not excuse a bad range.
TEST(EncoderPush, RefusedBufferChangesNothing) {
  const struct {
    std::int64_t frames, channels, channel;
    std::size_t size;
    bool silent;
  } cases[] = {
      {10, 0, 0, 10, false}, {10, 65, 0, 650, false}, {48001, 1, 0, 48001, false},
      {-1, 1, 0, 0, false},  {10, 2, -1, 20, false},  {10, 2, 2, 20, false},
      {10, 2, 1, 19, false}, {48001, 1, 0, 0, true},  {10, 64, 64, 0, true},
      {1, 1, 0, 0, false},
  };
  for (const auto& c : cases) {
    // A refused buffer must not apply its discontinuity either, or the 72 waiting samples would be
    // lost and a number skipped.
    for (const bool discontinuity : {false, true}) {
      recorder r;
      ASSERT_TRUE(r.push(ramp(200, 7), 200));
      const encoder before = r.e;
      const std::vector<float> samples(c.size, 0.5f);
      EXPECT_FALSE(r.push(samples, c.frames, c.channels, c.channel, c.silent, discontinuity))
          << c.frames << " frames, " << c.channels << " channels, channel " << c.channel;
      EXPECT_EQ(r.e.seq, before.seq);
      EXPECT_EQ(r.e.fill, before.fill);
      EXPECT_EQ(r.e.buf, before.buf);
      EXPECT_EQ(r.out.size(), 1u);
    }
  }
}

TEST(EncoderPush, LimitsAreAccepted) {
  recorder r;
  const std::vector<float> samples(48000 * 64, 0.0f);
  ASSERT_TRUE(r.push(samples, 48000, 64, 63));
  EXPECT_EQ(r.out.size(), 375u);
  EXPECT_EQ(r.e.fill, 0);
}

TEST(EncoderPush, RefusesAStateItCouldNotHaveMade) {
  // A full block is emitted at once and fill returns to 0, so between calls it lies in 0 to 127;
  // 128 is the first value beyond.
  for (const std::ptrdiff_t fill :
       {std::ptrdiff_t{-1}, std::ptrdiff_t{128}, std::ptrdiff_t{1000}}) {
    recorder r;
    r.e.fill = fill;
    EXPECT_FALSE(r.push(ramp(1, 0), 1)) << fill;
    EXPECT_EQ(r.e.fill, fill);
  }
}

TEST(EncoderPush, SilenceWritesZerosWithoutReadingSamples) {
  recorder r;
  ASSERT_TRUE(r.push(std::vector<float>(128, 1.0f), 128));
  ASSERT_TRUE(r.push(std::vector<float>(100, 1.0f), 100));
  // 156 frames of 3 channels would otherwise need 468 samples; silence passes with none.
  ASSERT_TRUE(r.push({}, 156, 3, 2, true));  // 28 to finish the block, then a whole one
  ASSERT_EQ(r.out.size(), 3u);
  for (int k = 0; k < 100; ++k) ASSERT_EQ(sampleOf(r.out[1], k), 32767);
  for (int k = 100; k < 128; ++k) ASSERT_EQ(sampleOf(r.out[1], k), 0);
  for (int k = 0; k < 128; ++k) ASSERT_EQ(sampleOf(r.out[2], k), 0);
  EXPECT_EQ(r.e.fill, 0);
}

TEST(EncoderPush, TakesOnlyTheChosenChannel) {
  // Even indices hold values that would show (NaN is 0, so use 1.0).
  std::vector<float> stereo;
  for (int i = 0; i < 128; ++i) {
    stereo.push_back(1.0f);
    stereo.push_back(static_cast<float>(i) / 32767.0f);
  }
  recorder r;
  ASSERT_TRUE(r.push(stereo, 128, 2, 1));
  ASSERT_EQ(r.out.size(), 1u);
  for (int k = 0; k < 128; ++k) EXPECT_EQ(sampleOf(r.out[0], k), k);
}

TEST(EncoderPush, SequenceWraps) {
  recorder r;
  // Both ways of advancing the unsigned 32-bit counter, a sent packet and a skipped number, must
  // go from 0xFFFFFFFF to 0.
  r.e.seq = 0xFFFFFFFFu;
  ASSERT_TRUE(r.push(ramp(256, 0), 256));
  ASSERT_EQ(r.out.size(), 2u);
  EXPECT_EQ(sequenceOf(r.out[0]), 0xFFFFFFFFu);
  EXPECT_EQ(sequenceOf(r.out[1]), 0u);
  r.e.seq = 0xFFFFFFFFu;
  ASSERT_TRUE(r.push({}, 0, 1, 0, false, true));
  EXPECT_EQ(r.e.seq, 0u);
}

// Each conversion path push has, on a processor that runs it.
std::string nameOf(const testing::TestParamInfo<isa>& info) {
  // Indexed by the enum's value, so the order here must follow isa; an entry out of place would
  // name a test after the wrong path.
  constexpr const char* names[] = {"scalar", "sse2", "ssse3", "avx2"};
  return names[static_cast<int>(info.param)];
}

class EncoderPath : public testing::TestWithParam<isa> {
 protected:
  void SetUp() override {
    // Forcing a path the processor lacks could end in an illegal instruction, so the test body is
    // skipped.
    if (!runs(GetParam())) GTEST_SKIP() << "this processor does not run this path";
  }
};

TEST_P(EncoderPath, EverySampleAsSample16ConvertsIt) {
  // Random bit patterns (NaNs, infinities, subnormals, ties included), at every
  // stride the fast paths treat differently (each channel of stereo), starting at
  // every block offset.
  std::mt19937 random(2024);
  const struct {
    std::int64_t channels, channel;
  } layouts[] = {{1, 0}, {2, 0}, {2, 1}, {3, 2}, {8, 7}, {64, 63}};
  for (const auto [channels, channel] : layouts) {
    for (const std::int64_t offset : {0, 1, 5, 8, 16, 96, 127}) {
      const std::int64_t frames = 700;
      std::vector<float> samples(static_cast<std::size_t>(frames * channels));
      for (float& x : samples) x = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
      // Random bits seldom land near a rounding tie, so every seventh sample becomes a multiple of
      // half a step, from 0 to 4 steps.
      for (std::size_t i = 0; i < samples.size(); i += 7) samples[i] = 0.5f / 32767.0f * (i % 9);
      recorder r;
      r.e.path = GetParam();
      ASSERT_TRUE(r.push(std::vector<float>(static_cast<std::size_t>(offset)), offset));
      ASSERT_TRUE(r.push(samples, frames, channels, channel));
      // With offset 127, the 827 samples make 6 packets; the last 59 stay waiting and are not
      // compared.
      ASSERT_EQ(r.out.size(), static_cast<std::size_t>((offset + frames) / 128));
      for (std::size_t b = 0; b < r.out.size(); ++b) {
        for (int k = b == 0 ? static_cast<int>(offset) : 0; k < 128; ++k) {
          // Sample k of block b is frame b * 128 + k of the run; offset zeros came first.
          const std::int64_t frame = static_cast<std::int64_t>(b) * 128 + k - offset;
          // At offset 5, sample 0 of packet 1 is frame 123, which for channel 1 of stereo is
          // samples[247].
          const float x = samples[static_cast<std::size_t>(frame * channels + channel)];
          ASSERT_EQ(sampleOf(r.out[b], k), sample16(x))
              << "channels " << channels << " channel " << channel << " offset " << offset
              << " bits 0x" << std::hex << std::bit_cast<std::uint32_t>(x);
        }
      }
    }
  }
}

TEST_P(EncoderPath, EveryBufferLengthConvertsEveryFrame) {
  // Lengths on both sides of each path's step (8 and 16 frames) and of a block,
  // so every tail is taken; each buffer exactly its size for the address
  // sanitizer.
  for (const std::int64_t channels : {1, 2, 8}) {
    recorder r;
    r.e.path = GetParam();
    std::int64_t total = 0;
    std::vector<std::int16_t> expected;
    // Lengths 0 to 140 add up to 9870 frames, so 77 packets come out and 14 samples wait. One
    // encoder takes them all, which also varies the fill that each buffer starts from.
    for (std::int64_t frames = 0; frames <= 140; ++frames) {
      std::vector<float> samples(static_cast<std::size_t>(frames * channels));
      // The values lie between about -1.0005 and 0.9995, a range that reaches just past the clamp
      // at the low end.
      for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] =
            static_cast<float>((i * 7919 + static_cast<std::size_t>(total)) % 4001) / 2000.0f -
            1.0005f;
      // The last channel is taken, so the final read falls on the buffer's very last element and
      // one step further would leave it.
      for (std::int64_t i = 0; i < frames; ++i)
        expected.push_back(
            sample16(samples[static_cast<std::size_t>(i * channels + channels - 1)]));
      ASSERT_TRUE(r.push(samples, frames, channels, channels - 1));
      total += frames;
    }
    ASSERT_EQ(r.out.size(), static_cast<std::size_t>(total / 128)) << channels;
    for (std::size_t b = 0; b < r.out.size(); ++b)
      for (int k = 0; k < 128; ++k)
        ASSERT_EQ(sampleOf(r.out[b], k), expected[b * 128 + static_cast<std::size_t>(k)])
            << "channels " << channels << " block " << b << " sample " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, EncoderPath, testing::Values(isa::scalar, isa::sse2, isa::avx2),
                         nameOf);

TEST(EncoderPath, TheChosenPathIsTheFastestTheProcessorRuns) {
  // A new encoder must pick this path by itself; the parameterized tests override path to reach
  // the others.
  const isa expected = runs(isa::avx2) ? isa::avx2 : runs(isa::sse2) ? isa::sse2 : isa::scalar;
  EXPECT_EQ(pushPath(), expected);
  EXPECT_EQ(encoder{}.path, expected);
}

TEST(EncoderPush, EmitMayTakeAConstReference) {
  encoder e;
  // The first packet carries 0, so a leftover 99 would show that emit was not called.
  std::uint32_t last = 99;
  const std::vector<float> samples(128, 0.0f);
  ASSERT_TRUE(
      e.push(samples, 128, 1, 0, false, false, [&](const packet& p) { last = sequenceOf(p); }));
  EXPECT_EQ(last, 0u);
}

}  // namespace
}  // namespace tonewick
