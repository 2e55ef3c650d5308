// The float to 16-bit conversion rule worked out apart from the encoder, sharing
// none of its means: the product formed exactly in double, rounded once to single,
// then rounded to an integer with ties to even by hand.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

namespace tonewick::test {

// Any thread. The 16-bit value for the float whose bit pattern is bits.
inline std::int16_t referenceSample16(std::uint32_t bits) {
  if ((bits & 0x7F800000u) == 0x7F800000u) return 0;  // NaN and infinities
  double x = static_cast<double>(std::bit_cast<float>(bits));
  if (x > 1.0) x = 1.0;
  if (x < -1.0) x = -1.0;
  // 24 by 15 significant bits: the double product is exact, and the one rounding
  // to single is the single-precision product.
  const double y = static_cast<float>(x * 32767.0);
  const double down = std::floor(y);
  const double rest = y - down;  // exact: y has at most 24 significant bits
  auto r = static_cast<std::int32_t>(down);
  if (rest > 0.5 || (rest == 0.5 && (r & 1) != 0)) ++r;
  return static_cast<std::int16_t>(r);
}

}  // namespace tonewick::test
