// Interface ids as handler objects store them, and the one question a handler's
// QueryInterface answers. Platform-free, so it runs and is tested on any system.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "fatal.h"

namespace tonewick {

// 16 bytes in GUID memory order: the first three groups little-endian.
using iidBytes = std::array<std::uint8_t, 16>;

// IUnknown's id {00000000-0000-0000-C000-000000000046}, which every object answers for.
inline constexpr iidBytes unknownIID = {0, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};

// Hex digits with every "-" dropped wherever it stands; nothing unless they give
// exactly 16 bytes. constexpr so the program's own ids are checked when it is built.
constexpr std::optional<iidBytes> parseIID(std::string_view text) noexcept {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  iidBytes text16{};
  std::size_t nibbles = 0;
  for (char c : text) {
    if (c == '-') continue;
    const int d = digit(c);
    if (d < 0 || nibbles == 32) return std::nullopt;
    auto& b = text16[nibbles / 2];
    b = static_cast<std::uint8_t>(nibbles % 2 == 0 ? d << 4 : b | d);
    ++nibbles;
  }
  if (nibbles != 32) return std::nullopt;
  // Text order to memory order: reverse 0..3, swap 4/5, swap 6/7; 8..15 stay.
  constexpr std::array<std::size_t, 16> from = {3, 2, 1,  0,  5,  4,  7,  6,
                                                8, 9, 10, 11, 12, 13, 14, 15};
  iidBytes out{};
  for (std::size_t i = 0; i < 16; ++i) out[i] = text16[from[i]];
  return out;
}

// parseIID, or the program stops with "bad interface id": the ids are constants of
// the program, so a malformed one is a broken build, not an input to handle.
iidBytes iid(std::string_view text) noexcept;

// What a handler object's QueryInterface gives.
enum class query {
  self,        // S_OK with the object itself in the out-pointer's target
  none,        // E_NOINTERFACE with null there
  badPointer,  // E_POINTER: no out-pointer, or no id, to work with
};

// own is the object's id; requested and out tell whether the caller gave them.
query answer(const iidBytes& own, const std::uint8_t* requested, bool hasOut) noexcept;

}  // namespace tonewick
