// Compiled with -mavx2: call only when runs(isa::avx2).
#include <immintrin.h>

#include "kernels.h"

namespace tonewick::kernels {
namespace {

// As encode12 of kernels_ssse3.cpp, on two sets of twelve bytes, one per 128-bit half.
inline __m256i encode24(__m256i in) {
  in = _mm256_shuffle_epi8(in, _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,
                                                1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10));
  const __m256i high = _mm256_mulhi_epu16(_mm256_and_si256(in, _mm256_set1_epi32(0x0fc0fc00)),
                                          _mm256_set1_epi32(0x04000040));
  const __m256i low = _mm256_mullo_epi16(_mm256_and_si256(in, _mm256_set1_epi32(0x003f03f0)),
                                         _mm256_set1_epi32(0x01000010));
  const __m256i index = _mm256_or_si256(high, low);
  __m256i range = _mm256_subs_epu8(index, _mm256_set1_epi8(51));
  range = _mm256_or_si256(range, _mm256_and_si256(_mm256_cmpgt_epi8(_mm256_set1_epi8(26), index),
                                                  _mm256_set1_epi8(13)));
  const __m256i offset =
      _mm256_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                       '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0,
                       'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                       '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
  return _mm256_add_epi8(_mm256_shuffle_epi8(offset, range), index);
}

// Two four-float loads into the halves of one vector.
inline __m256 halves(const float* low, const float* high) {
  return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(low)), _mm_loadu_ps(high), 1);
}

// Eight samples the way sample16 converts one: the compare is false for NaN and
// the infinities, which the mask then zeroes; cvtps rounds to nearest even in
// the default MXCSR mode, as rint does in the default rounding mode.
inline __m256i convert8(__m256 x) {
  const __m256 magnitude = _mm256_and_ps(x, _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff)));
  x = _mm256_and_ps(x, _mm256_cmp_ps(magnitude, _mm256_set1_ps(3.40282347e+38f), _CMP_LE_OQ));
  x = _mm256_min_ps(_mm256_max_ps(x, _mm256_set1_ps(-1.0f)), _mm256_set1_ps(1.0f));
  return _mm256_cvtps_epi32(_mm256_mul_ps(x, _mm256_set1_ps(32767.0f)));
}

// The sixteen samples of two vectors holding samples 0-3 | 8-11 and 4-7 | 12-15:
// packs works within each 128-bit half, so that order comes out in order, with
// no lane-crossing shuffle.
inline void store16(std::uint8_t* out, __m256 first, __m256 second) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                      _mm256_packs_epi32(convert8(first), convert8(second)));
}

// Sixteen stereo frames per step: each vector gathers four frames' pairs as two
// halves, and one in-lane shuffle keeps the chosen channel (Pick: the even or the
// odd floats) of each pair of vectors.
template <int Pick>
std::int64_t stereo(const float* frames, std::int64_t n, std::uint8_t* out) {
  std::int64_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const float* p = frames + 2 * i;
    const __m256 first = _mm256_shuffle_ps(halves(p, p + 16), halves(p + 4, p + 20), Pick);
    const __m256 second = _mm256_shuffle_ps(halves(p + 8, p + 24), halves(p + 12, p + 28), Pick);
    store16(out + 2 * i, first, second);
  }
  return i;
}

}  // namespace

std::size_t base64Avx2(const std::uint8_t* in, std::size_t n, char* out) noexcept {
  std::size_t i = 0;
  // Two sixteen-byte loads, twelve bytes used of each: stops before reading past n.
  for (; i + 28 <= n; i += 24, out += 32) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 12));
    const __m256i chars = encode24(_mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), chars);
  }
  return i;
}

std::int64_t convertAvx2(const float* frames, std::int64_t n, std::int64_t channels,
                         std::int64_t channel, std::uint8_t* out) noexcept {
  std::int64_t i = 0;
  // x86 is little-endian, so the packed 16-bit lanes are already the wire layout.
  if (channels == 1) {
    for (; i + 16 <= n; i += 16) {
      const float* p = frames + i;
      store16(out + 2 * i, halves(p, p + 8), halves(p + 4, p + 12));
    }
  } else if (channels == 2) {
    i = channel == 0 ? stereo<0x88>(frames, n, out) : stereo<0xDD>(frames, n, out);
  } else {
    const std::int64_t s = channels;
    for (; i + 16 <= n; i += 16) {
      const float* p = frames + channel + i * s;
      const float* q = p + 4 * s;
      const __m256 first =
          _mm256_setr_ps(p[0], p[s], p[2 * s], p[3 * s], p[8 * s], p[9 * s], p[10 * s], p[11 * s]);
      const __m256 second =
          _mm256_setr_ps(q[0], q[s], q[2 * s], q[3 * s], q[8 * s], q[9 * s], q[10 * s], q[11 * s]);
      store16(out + 2 * i, first, second);
    }
  }
  return i;
}

}  // namespace tonewick::kernels
