#include "base64.h"

#include <algorithm>

#include "kernels.h"

namespace tonewick {
namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

isa usable(isa path) noexcept {
  if (path == isa::avx2 && runs(isa::avx2)) return isa::avx2;
  if (path >= isa::ssse3 && runs(isa::ssse3)) return isa::ssse3;
  return isa::scalar;
}

char* group(std::uint32_t bits, char* out) noexcept {
  out[0] = alphabet[bits >> 18 & 63];
  out[1] = alphabet[bits >> 12 & 63];
  out[2] = alphabet[bits >> 6 & 63];
  out[3] = alphabet[bits & 63];
  return out + 4;
}

// The whole groups of three of in; in.size() % 3 bytes are left for the caller.
char* groups(std::span<const std::uint8_t> in, char* out, isa path) noexcept {
  const std::uint8_t* p = in.data();
  std::size_t n = in.size(), done = 0;
#ifdef TONEWICK_KERNELS
  // The wider kernel first; the narrower one takes what its loads could not reach.
  if (path == isa::avx2) done = kernels::base64Avx2(p, n, out);
  if (path >= isa::ssse3) done += kernels::base64Ssse3(p + done, n - done, out + done / 3 * 4);
#endif
  out += done / 3 * 4;
  for (; done + 3 <= n; done += 3)
    out = group(std::uint32_t{p[done]} << 16 | std::uint32_t{p[done + 1]} << 8 | p[done + 2], out);
  return out;
}

// The last one or two bytes, padded.
char* padded(const std::uint8_t* p, std::size_t n, char* out) noexcept {
  const std::uint32_t bits = std::uint32_t{p[0]} << 16 | (n == 2 ? std::uint32_t{p[1]} << 8 : 0);
  group(bits, out);
  if (n == 1) out[2] = '=';
  out[3] = '=';
  return out + 4;
}

}  // namespace

isa base64Path() noexcept {
  return usable(isa::avx2);
}

char* encodeBase64(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second,
                   char* out, isa path) noexcept {
  path = usable(path);
  out = groups(first, out, path);
  // A group of three may straddle the two: it is joined here.
  if (const std::size_t rest = first.size() % 3; rest > 0) {
    std::uint8_t joint[3];
    std::copy(first.end() - static_cast<std::ptrdiff_t>(rest), first.end(), joint);
    const std::size_t borrowed = std::min<std::size_t>(3 - rest, second.size());
    std::copy(second.begin(), second.begin() + static_cast<std::ptrdiff_t>(borrowed), joint + rest);
    second = second.subspan(borrowed);
    if (rest + borrowed < 3) return padded(joint, rest + borrowed, out);
    out = group(std::uint32_t{joint[0]} << 16 | std::uint32_t{joint[1]} << 8 | joint[2], out);
  }
  out = groups(second, out, path);
  if (const std::size_t rest = second.size() % 3; rest > 0)
    out = padded(second.data() + second.size() - rest, rest, out);
  return out;
}

}  // namespace tonewick
