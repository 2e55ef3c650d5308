#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "encoder.h"
#include "kernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#define TONEWICK_SSE2 1
#endif

namespace tonewick {

std::int16_t sample16(float x) noexcept {
  if (!(std::fabs(x) <= FLT_MAX)) x = 0.0f;  // NaN and both infinities
  x = std::max(-1.0f, std::min(1.0f, x));
  // One single-precision product, then the default rounding mode's nearest,
  // ties to even; a double product would round 1 - 2^-16 the wrong way. rint is
  // nearbyint without the care for the inexact flag, and compilers inline it.
  const float y = x * 32767.0f;
  return static_cast<std::int16_t>(std::rint(y));
}

namespace {

void store16(std::uint8_t* out, std::int16_t r) {
  const auto u = static_cast<std::uint16_t>(r);
  out[0] = static_cast<std::uint8_t>(u);
  out[1] = static_cast<std::uint8_t>(u >> 8);
}

#ifdef TONEWICK_SSE2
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
#endif

}  // namespace

bool encoder::accept(std::span<const float> samples, std::int64_t frames, std::int64_t channels,
                     std::int64_t channel, bool silent) const noexcept {
  if (channels < 1 || channels > maxChannels) return false;
  if (frames < 0 || frames > maxBufferFrames) return false;
  if (channel < 0 || channel >= channels) return false;
  if (!silent && samples.size() < static_cast<std::size_t>(channels * frames)) return false;
  // A record changed from outside its own calls must not make push write past buf.
  return fill >= 0 && fill < blockFrames;
}

isa pushPath() noexcept {
  if (runs(isa::avx2)) return isa::avx2;
  return runs(isa::sse2) ? isa::sse2 : isa::scalar;
}

std::int64_t encoder::fillFrom(const float* frames, std::int64_t count, std::int64_t channels,
                               std::int64_t channel, bool silent) noexcept {
  const std::int64_t n = std::min<std::int64_t>(count, blockFrames - fill);
  std::uint8_t* out = buf.data() + packetHeaderBytes + 2 * fill;
  if (silent) {
    std::memset(out, 0, static_cast<std::size_t>(2 * n));
    fill += n;
    return n;
  }
  std::int64_t i = 0;
#ifdef TONEWICK_KERNELS
  if (path == isa::avx2 && runs(isa::avx2))
    i = kernels::convertAvx2(frames, n, channels, channel, out);
#endif
#ifdef TONEWICK_SSE2
  // What the wider path left, or all of it. x86 is little-endian, so the packed
  // 16-bit lanes are already the wire layout.
  if (path != isa::scalar) {
    const float* samples = frames + channel;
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
  }
#endif
  for (; i < n; ++i) store16(out + 2 * i, sample16(frames[i * channels + channel]));
  fill += n;
  return n;
}

}  // namespace tonewick
