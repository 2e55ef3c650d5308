// languagesJSON on any list of byte strings: nlohmann reads the output back as
// an array of the same strings (each byte that starts no well-formed UTF-8
// sequence as U+FFFD), and the output holds nothing that could end or open a
// script element or a line of script.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "check.h"
#include "texts.h"
#include "utf.h"

using namespace tonewick;

namespace {

std::string replaced(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    const std::size_t n = fuzz::wellFormedAt(s, i, cp);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out += s.substr(i, n);
      i += n;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  std::vector<std::string> list;
  while (in.remaining_bytes() > 0 && list.size() < 64)
    list.push_back(in.ConsumeRandomLengthString());
  std::string shown;
  for (const std::string& s : list) shown += s + "\x1F";

  const std::string out = languagesJSON(list);
  const nlohmann::json back = nlohmann::json::parse(out, nullptr, false);
  fuzz::require(!back.is_discarded(), "languagesJSON wrote invalid JSON", shown);
  fuzz::require(back.is_array() && back.size() == list.size(), "not an array of the list", shown);
  for (std::size_t i = 0; i < list.size(); ++i) {
    fuzz::require(back[i].is_string(), "an element is not a string", shown);
    fuzz::require(back[i].get<std::string>() == replaced(list[i]),
                  "a string does not read back as written", shown);
  }
  for (const char c : out)
    fuzz::require(c != '<' && c != '>' && c != '&' && static_cast<unsigned char>(c) >= 0x20,
                  "a character unsafe in script source", shown);
  fuzz::require(out.find("\xE2\x80\xA8") == std::string::npos &&
                    out.find("\xE2\x80\xA9") == std::string::npos,
                "a raw line separator", shown);
  return 0;
}
