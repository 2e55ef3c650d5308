// The mix-format acceptance test on raw little-endian blocks.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "coreaudio.h"
#include "sim_device.h"

namespace tonewick {
namespace {

using test::extensibleFormat;
using test::floatFormat;
using test::plainFormat;

// Both tables below use this row. The optional is compared directly with the function's result, so
// a refusal (nullopt) stays distinct from a channel count.
struct formatCase {
  const char* name;
  std::vector<std::uint8_t> block;
  std::optional<std::int64_t> channels;  // nothing: refused
};

// Overwrites two bytes low byte first, on a copy, so the caller's block keeps its value. The block
// must reach at least to at + 1. withField16(floatFormat(2), 12, 16) puts 0x10 at offset 12 and
// 0x00 at 13, giving a block alignment of 16 where two float channels need 8.
std::vector<std::uint8_t> withField16(std::vector<std::uint8_t> b, std::size_t at,
                                      std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
  return b;
}

// Meant for sizes below the block's own: a larger size would append zero bytes instead of cutting.
// 17 stops one byte short of the end of cbSize, and 39 one byte short of the end of SubFormat.
std::vector<std::uint8_t> truncated(std::vector<std::uint8_t> b, std::size_t size) {
  b.resize(size);
  return b;
}

TEST(AcceptFormat, Table) {
  const formatCase cases[] = {
      {"plain float, stereo", floatFormat(2), 2},
      {"plain float, 1 channel", floatFormat(1), 1},
      {"plain float, 64 channels", floatFormat(64), 64},
      {"extensible float", extensibleFormat(8, subtypeIEEEFloat), 8},
      {"extensible float with a longer extension", extensibleFormat(2, subtypeIEEEFloat, 30), 2},
      {"44100 Hz", plainFormat(waveFormatIEEEFloat, 2, 44100), std::nullopt},
      {"extensible at 44100 Hz", extensibleFormat(2, subtypeIEEEFloat, 22, 44100), std::nullopt},
      {"16-bit", plainFormat(waveFormatIEEEFloat, 2, 48000, 16), std::nullopt},
      {"0 channels", floatFormat(0), std::nullopt},
      {"65 channels", floatFormat(65), std::nullopt},
      {"block alignment not 4 x channels", withField16(floatFormat(2), 12, 16), std::nullopt},
      {"extensible with cbSize 21", extensibleFormat(2, subtypeIEEEFloat, 21), std::nullopt},
      {"extensible integer PCM", extensibleFormat(2, test::subtypePCM), std::nullopt},
      {"integer PCM tag", plainFormat(1, 2), std::nullopt},
      {"unknown tag", plainFormat(0x0055, 2), std::nullopt},
      // Too short to hold what must be read: refused, never read past the end.
      {"empty", {}, std::nullopt},
      {"short of cbSize", truncated(floatFormat(2), 17), std::nullopt},
      {"cbSize 22 but no room for SubFormat", truncated(extensibleFormat(2, subtypeIEEEFloat), 39),
       std::nullopt},
  };
  for (const formatCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(acceptFormat(c.block), c.channels);
  }
}

// The sub-format is compared whole: one byte off anywhere refuses it.
TEST(AcceptFormat, EverySubFormatByteCounts) {
  for (std::size_t i = 0; i < 16; ++i) {
    std::vector<std::uint8_t> b = extensibleFormat(2, subtypeIEEEFloat);
    // SubFormat fills bytes 24 to 39. The block is rebuilt in each pass, so exactly one bit
    // differs from the accepted GUID.
    b[24 + i] ^= 0x01;
    EXPECT_FALSE(acceptFormat(b).has_value()) << i;
  }
}

// Fields that are not looked at do not matter.
TEST(AcceptFormat, IgnoresAverageRateValidBitsAndChannelMask) {
  std::vector<std::uint8_t> b = extensibleFormat(2, subtypeIEEEFloat);
  // Bytes 8 to 11 are the average byte rate, 18 and 19 the valid bits, 20 to 23 the channel mask.
  // Block alignment at 12 and cbSize at 16 are left alone, because acceptFormat refuses wrong
  // values there.
  for (std::size_t at : {8, 9, 10, 11, 18, 19, 20, 21, 22, 23}) b[at] = 0xA5;
  EXPECT_EQ(acceptFormat(b), 2);
}

// Wider than acceptFormat: other non-zero rates and integer PCM pass here, while the channel
// limits, the known tags and the length checks stay. Plain float at 48000 Hz passes both, so a
// caller that wants the direct path has to ask acceptFormat first.
TEST(ConvertibleFormat, Table) {
  const formatCase cases[] = {
      {"float at 48000 Hz", floatFormat(2), 2},
      {"float at 44100 Hz", plainFormat(waveFormatIEEEFloat, 2, 44100), 2},
      {"extensible float at 96000 Hz", extensibleFormat(8, subtypeIEEEFloat, 22, 96000), 8},
      {"16-bit PCM at 44100 Hz", plainFormat(1, 1, 44100, 16), 1},
      {"extensible PCM", extensibleFormat(64, test::subtypePCM), 64},
      {"rate 0", plainFormat(waveFormatIEEEFloat, 2, 0), std::nullopt},
      {"0 channels", plainFormat(waveFormatIEEEFloat, 0, 44100), std::nullopt},
      {"65 channels", plainFormat(waveFormatIEEEFloat, 65, 44100), std::nullopt},
      {"unknown tag", plainFormat(0x0055, 2, 44100), std::nullopt},
      {"extensible with cbSize 21", extensibleFormat(2, subtypeIEEEFloat, 21, 44100), std::nullopt},
      {"empty", {}, std::nullopt},
      {"short of cbSize", truncated(floatFormat(2), 17), std::nullopt},
      {"extensible without room for SubFormat",
       truncated(extensibleFormat(2, subtypeIEEEFloat, 22, 44100), 39), std::nullopt},
  };
  for (const formatCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(convertibleFormat(c.block), c.channels);
  }
}

}  // namespace
}  // namespace tonewick
