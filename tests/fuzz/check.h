// The fuzz targets' one way to report a broken property: print what was seen
// and abort, which libFuzzer records as a crash with the input that caused it.
// Any thread.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace tonewick::fuzz {

// Bytes shown escaped, so a failing input can be read from the log.
inline void show(std::string_view label, std::string_view bytes) {
  std::fprintf(stderr, "%.*s: \"", static_cast<int>(label.size()), label.data());
  for (const char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F && c != '"' && c != '\\')
      std::fputc(c, stderr);
    else
      std::fprintf(stderr, "\\x%02X", u);
  }
  std::fputs("\"\n", stderr);
}

[[noreturn]] inline void fail(std::string_view what, std::string_view input) {
  std::fprintf(stderr, "property broken: %.*s\n", static_cast<int>(what.size()), what.data());
  show("input", input);
  std::abort();
}

inline void require(bool holds, std::string_view what, std::string_view input) {
  if (!holds) fail(what, input);
}

}  // namespace tonewick::fuzz
