// The block encoder: one channel of interleaved float device buffers into
// numbered 16-bit packets, and the sample rule it applies. An encoder belongs to
// one capture run and is used on its thread only; sample16 is any thread.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "simd.h"

namespace tonewick {

// Frames in one block, and the packet that carries one: a 32-bit little-endian
// sequence number, then blockFrames signed 16-bit little-endian samples.
inline constexpr std::ptrdiff_t blockFrames = 128;
inline constexpr std::size_t packetHeaderBytes = 4;
inline constexpr std::size_t packetBytes =
    packetHeaderBytes + 2 * static_cast<std::size_t>(blockFrames);
using packet = std::array<std::uint8_t, packetBytes>;

// The capture rate, and the most channels a device may have for the encoder.
inline constexpr std::uint32_t sampleRate = 48000;
inline constexpr std::int64_t maxChannels = 64;
// The largest device buffer the encoder takes (one second); a larger one is refused.
inline constexpr std::uint32_t maxBufferFrames = sampleRate;

// One float sample to 16 bits: NaN and infinities to 0, clamped to [-1, 1], the
// single-precision product with 32767 rounded to nearest, ties to even.
std::int16_t sample16(float x) noexcept;

// The path encoder::push converts with unless told: isa::avx2, else isa::sse2,
// else isa::scalar, as the processor runs them (chosen once).
isa pushPath() noexcept;

// Owned by one capture run, on its thread only.
struct encoder {
  std::uint32_t seq = 0;
  std::ptrdiff_t fill = 0;
  packet buf{};
  // Every path gives the same values; one the processor cannot run, or one with
  // no conversion code (isa::ssse3), is taken as the fastest below it that it can.
  isa path = pushPath();

  // Takes one interleaved device buffer. False when the buffer is refused; the
  // encoder is then exactly as before. emit gets each finished packet; push never
  // allocates.
  template <class Emit>
  bool push(std::span<const float> samples, std::int64_t frames, std::int64_t channels,
            std::int64_t channel, bool silent, bool discontinuity, Emit&& emit);

  // The non-template parts of push. accept runs every check before anything
  // changes; fillFrom converts one channel of interleaved frames (or zeros when
  // silent; frames is then null) into buf up to the end of the current block and
  // returns how many frames it took.
  bool accept(std::span<const float> samples, std::int64_t frames, std::int64_t channels,
              std::int64_t channel, bool silent) const noexcept;
  std::int64_t fillFrom(const float* frames, std::int64_t count, std::int64_t channels,
                        std::int64_t channel, bool silent) noexcept;
};

template <class Emit>
bool encoder::push(std::span<const float> samples, std::int64_t frames, std::int64_t channels,
                   std::int64_t channel, bool silent, bool discontinuity, Emit&& emit) {
  if (!accept(samples, frames, channels, channel, silent)) return false;
  if (discontinuity) {
    ++seq;
    fill = 0;
  }
  // Offsets, not a running pointer: the pointer is only ever formed inside the
  // buffer (an empty view's data() may be null).
  std::int64_t done = 0;
  while (done < frames) {
    const float* at = silent ? nullptr : samples.data() + done * channels;
    done += fillFrom(at, frames - done, channels, channel, silent);
    if (fill == blockFrames) {
      // One store where the byte order allows: emit's copy then reads it whole.
      if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(buf.data(), &seq, sizeof seq);
      } else {
        buf[0] = static_cast<std::uint8_t>(seq);
        buf[1] = static_cast<std::uint8_t>(seq >> 8);
        buf[2] = static_cast<std::uint8_t>(seq >> 16);
        buf[3] = static_cast<std::uint8_t>(seq >> 24);
      }
      ++seq;
      fill = 0;
      emit(static_cast<const packet&>(buf));
    }
  }
  return true;
}

}  // namespace tonewick
