// Unicode by its tables, apart from the code under test: UTF-8 read strictly
// (Table 3-7 of well-formed byte sequences) and UTF-16 read into code points.
// Any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tonewick::fuzz {

// Length of the well-formed sequence at s[i], or 0 when none starts there; the
// code point in cp.
inline std::size_t wellFormedAt(std::string_view s, std::size_t i, char32_t& cp) {
  const auto b = [&](std::size_t k) {
    return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u;
  };
  const unsigned c = b(0);
  if (c < 0x80) return cp = c, 1;
  std::size_t n;
  unsigned lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF)
    n = 2;
  else if (c == 0xE0)
    n = 3, lo = 0xA0;
  else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF)
    n = 3;
  else if (c == 0xED)
    n = 3, hi = 0x9F;
  else if (c == 0xF0)
    n = 4, lo = 0x90;
  else if (c >= 0xF1 && c <= 0xF3)
    n = 4;
  else if (c == 0xF4)
    n = 4, hi = 0x8F;
  else
    return 0;
  if (b(1) < lo || b(1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k)
    if (b(k) < 0x80 || b(k) > 0xBF) return 0;
  cp = c & (0xFF >> (n + 1));
  for (std::size_t k = 1; k < n; ++k) cp = cp << 6 | (b(k) & 0x3F);
  return n;
}

// The code points of a text that is wholly well-formed UTF-8; nothing otherwise.
inline std::optional<std::u32string> strictUTF8(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    const std::size_t n = wellFormedAt(s, i, cp);
    if (n == 0) return std::nullopt;
    out += cp;
    i += n;
  }
  return out;
}

// The code points of UTF-16 text, each unit of a broken pair as U+FFFD.
inline std::u32string codePoints(std::u16string_view t) {
  std::u32string out;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char32_t u = t[i];
    const bool high = u >= 0xD800 && u < 0xDC00;
    if (high && i + 1 < t.size() && t[i + 1] >= 0xDC00 && t[i + 1] < 0xE000) {
      out += 0x10000 + ((u - 0xD800) << 10) + (char32_t{t[i + 1]} - 0xDC00);
      ++i;
    } else {
      out += (u >= 0xD800 && u < 0xE000) ? char32_t{0xFFFD} : u;
    }
  }
  return out;
}

}  // namespace tonewick::fuzz
