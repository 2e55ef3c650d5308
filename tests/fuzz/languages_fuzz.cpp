// splitLanguages and utf8 on any UTF-16 buffer and size: utf8 writes well-formed
// UTF-8 of the same code points (broken pairs as U+FFFD), and the list is the
// NUL-ended pieces within the size, up to the first empty one.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "check.h"
#include "texts.h"
#include "utf.h"

using namespace tonewick;

namespace {

std::string bytesOf(std::u16string_view t) {
  std::string b;
  for (const char16_t u : t) {
    b += static_cast<char>(u & 0xFF);
    b += static_cast<char>(u >> 8);
  }
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const int sizeMode = in.ConsumeIntegralInRange(0, 3);
  std::uint32_t given = in.ConsumeIntegralInRange<std::uint32_t>(0, 2 * languageBufferUnits);
  std::u16string buffer;
  while (in.remaining_bytes() >= 2) buffer += in.ConsumeIntegral<char16_t>();
  if (sizeMode == 0) given = static_cast<std::uint32_t>(buffer.size());
  const std::string shown = bytesOf(buffer) + " size " + std::to_string(given);

  const std::string whole = utf8(buffer);
  const auto read = fuzz::strictUTF8(whole);
  fuzz::require(read.has_value(), "utf8 wrote ill-formed UTF-8", shown);
  fuzz::require(*read == fuzz::codePoints(buffer), "utf8 changed the code points", shown);

  const std::vector<std::string> list = splitLanguages(buffer, given);
  std::vector<std::string> want;
  if (given <= languageBufferUnits && given <= buffer.size()) {
    const std::u16string_view within(buffer.data(), given);
    std::size_t from = 0;
    while (true) {
      const std::size_t nul = within.find(u'\0', from);
      if (nul == std::u16string_view::npos || nul == from) break;  // unended, or empty
      want.push_back(utf8(within.substr(from, nul - from)));
      from = nul + 1;
    }
  }
  fuzz::require(list == want, "splitLanguages differs from its rule", shown);
  return 0;
}
