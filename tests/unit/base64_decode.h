// Reading Base64 back, written apart from the encoder so a shared mistake cannot
// hide: standard alphabet, padded, nothing else accepted.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tonewick::test {

// Any thread. The bytes of a padded Base64 text; none when it is not one.
inline std::optional<std::vector<std::uint8_t>> unbase64(std::string_view text) {
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    std::uint32_t group = 0;
    int pad = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const char c = text[i + j];
      if (c == '=' && i + 4 == text.size() && j >= 2) {
        ++pad;
        group <<= 6;
        continue;
      }
      const std::size_t v = alphabet.find(c);
      if (v == std::string_view::npos || pad > 0) return std::nullopt;
      group = group << 6 | static_cast<std::uint32_t>(v);
    }
    for (int k = 0; k < 3 - pad; ++k)
      out.push_back(static_cast<std::uint8_t>(group >> (16 - 8 * k)));
  }
  return out;
}

}  // namespace tonewick::test
