// Compiled with -mssse3: call only when runs(isa::ssse3).
#include <tmmintrin.h>

#include "kernels.h"

namespace tonewick::kernels {
namespace {

// Twelve bytes (at positions 0..11) to sixteen Base64 characters: each group's
// three bytes spread over one 32-bit lane, the four 6-bit fields moved to one
// byte each by two multiplies, then mapped to the alphabet by the offset of the
// range each falls in (A-Z, a-z, 0-9, +, /).
inline __m128i encode12(__m128i in) {
  in = _mm_shuffle_epi8(in, _mm_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10));
  const __m128i high =
      _mm_mulhi_epu16(_mm_and_si128(in, _mm_set1_epi32(0x0fc0fc00)), _mm_set1_epi32(0x04000040));
  const __m128i low =
      _mm_mullo_epi16(_mm_and_si128(in, _mm_set1_epi32(0x003f03f0)), _mm_set1_epi32(0x01000010));
  const __m128i index = _mm_or_si128(high, low);
  // 0..51 to 0 and 52..63 to 1..12, then 0..25 to 13: one offset table entry each.
  __m128i range = _mm_subs_epu8(index, _mm_set1_epi8(51));
  range = _mm_or_si128(range,
                       _mm_and_si128(_mm_cmpgt_epi8(_mm_set1_epi8(26), index), _mm_set1_epi8(13)));
  const __m128i offset =
      _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                    '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
  return _mm_add_epi8(_mm_shuffle_epi8(offset, range), index);
}

}  // namespace

std::size_t base64Ssse3(const std::uint8_t* in, std::size_t n, char* out) noexcept {
  std::size_t i = 0;
  // Each step loads sixteen bytes and uses twelve: it stops before reading past n.
  for (; i + 16 <= n; i += 12, out += 16) {
    const __m128i chars = encode12(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), chars);
  }
  return i;
}

}  // namespace tonewick::kernels
