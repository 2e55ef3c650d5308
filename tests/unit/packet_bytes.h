// Reading a packet's fields back: the sequence number in bytes 0-3, then 16-bit
// samples, all little-endian.
#pragma once

#include <cstdint>

#include "stream.h"

namespace tonewick::test {

// Any thread. The sequence number of the packet starting at p.
inline std::uint32_t sequenceOf(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}
inline std::uint32_t sequenceOf(const packet& p) {
  return sequenceOf(p.data());
}

// Any thread. Sample k of the packet.
inline std::int16_t sampleOf(const packet& p, int k) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[4 + 2 * k] | p[5 + 2 * k] << 8));
}

}  // namespace tonewick::test
