// Inner loops compiled for one instruction set each (kernels_sse2.cpp for plain
// x86-64, kernels_ssse3.cpp with -mssse3, kernels_avx2.cpp with -mavx2): call
// one only when runs() says the processor can. Each does the whole steps it can and returns how far
// it got; the caller finishes the rest. They use intrinsics and plain C only, so no inline function
// of a shared header is ever compiled with the wider set. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tonewick::kernels {

// Base64 of whole groups of three bytes from in[0, n): returns the bytes done (a
// multiple of 3); base64 of them is at out, four characters per three bytes.
std::size_t base64Ssse3(const std::uint8_t* in, std::size_t n, char* out) noexcept;
std::size_t base64Avx2(const std::uint8_t* in, std::size_t n, char* out) noexcept;

// sample16 of frames [0, n) of one channel of interleaved frames (channels per
// frame, frames starting at the first frame's first sample), written as 16-bit
// little-endian values at out; returns the frames done.
std::int64_t convertSse2(const float* frames, std::int64_t n, std::int64_t channels,
                         std::int64_t channel, std::uint8_t* out) noexcept;
std::int64_t convertAvx2(const float* frames, std::int64_t n, std::int64_t channels,
                         std::int64_t channel, std::uint8_t* out) noexcept;

}  // namespace tonewick::kernels
