#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "encoder.h"
#include "kernels.h"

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
  // What the wider path left, or all of it.
  if (path != isa::scalar)
    i += kernels::convertSse2(frames + i * channels, n - i, channels, channel, out + 2 * i);
#endif
  for (; i < n; ++i) store16(out + 2 * i, sample16(frames[i * channels + channel]));
  fill += n;
  return n;
}

}  // namespace tonewick
