// SSE2 is part of x86-64: no flag needed, and any x86-64 processor runs it.
#include <emmintrin.h>

#include <cfloat>

#include "kernels.h"

namespace tonewick::kernels {
namespace {

// Four samples the way sample16 converts one: the compare is false for NaN and
// the infinities, which the mask then zeroes; cvtps rounds to nearest even in
// the default MXCSR mode, as rint does in the default rounding mode.
inline __m128i convert4(__m128 x) {
  const __m128 magnitude = _mm_and_ps(x, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)));
  x = _mm_and_ps(x, _mm_cmple_ps(magnitude, _mm_set1_ps(FLT_MAX)));
  x = _mm_min_ps(_mm_max_ps(x, _mm_set1_ps(-1.0f)), _mm_set1_ps(1.0f));
  return _mm_cvtps_epi32(_mm_mul_ps(x, _mm_set1_ps(32767.0f)));
}

// Four frames of one channel, stride apart.
inline __m128 gather4(const float* p, std::int64_t stride) {
  return _mm_set_ps(p[3 * stride], p[2 * stride], p[stride], p[0]);
}

}  // namespace

std::int64_t convertSse2(const float* frames, std::int64_t n, std::int64_t channels,
                         std::int64_t channel, std::uint8_t* out) noexcept {
  // x86 is little-endian, so the packed 16-bit lanes are already the wire layout.
  const float* samples = frames + channel;
  std::int64_t i = 0;
  if (channels == 1) {
    for (; i + 8 <= n; i += 8) {
      const __m128i lo = convert4(_mm_loadu_ps(samples + i));
      const __m128i hi = convert4(_mm_loadu_ps(samples + i + 4));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_packs_epi32(lo, hi));
    }
  } else {
    for (; i + 8 <= n; i += 8) {
      const float* p = samples + i * channels;
      const __m128i lo = convert4(gather4(p, channels));
      const __m128i hi = convert4(gather4(p + 4 * channels, channels));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_packs_epi32(lo, hi));
    }
  }
  return i;
}

}  // namespace tonewick::kernels
