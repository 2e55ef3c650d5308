// Standard padded Base64 (RFC 4648's alphabet) by the table or by a vector path,
// the fastest the processor runs chosen once. Plain functions: any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "simd.h"

namespace tonewick {

// Characters of the padded Base64 of this many bytes.
constexpr std::size_t base64Size(std::size_t bytes) noexcept {
  return (bytes + 2) / 3 * 4;
}

// The path encodeBase64 takes unless told: isa::avx2, else isa::ssse3, else
// isa::scalar (the table), as the processor runs them.
isa base64Path() noexcept;

// Writes the padded Base64 of the bytes of first followed by those of second,
// base64Size(first.size() + second.size()) characters, at out and returns the end.
// Every path writes the same text; a path the processor cannot run, or one with
// no Base64 code (isa::sse2), is taken as the fastest below it that it can.
char* encodeBase64(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second,
                   char* out, isa path = base64Path()) noexcept;

}  // namespace tonewick
