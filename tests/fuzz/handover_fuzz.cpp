// A later launch's hand-over: copyDataText (WM_COPYDATA's bytes) against rules
// written here, with what it takes read back through copyDataUnits; then land on
// the text taken, against the six link prefixes and the first-party test. The
// first byte picks the tag (ours or another), the application origin and the
// document the running program shows; the rest is the message's data.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "check.h"
#include "instance.h"

using namespace tonewick;

namespace {

bool roomId(std::string_view s) {
  if (s.size() != 32) return false;
  for (const char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// The message's rule: our tag; whole UTF-16 units, at most 4096 and a NUL that
// is the last unit and the only one; every surrogate in a pair.
bool messageRule(bool ours, const std::uint8_t* data, std::size_t size) {
  if (!ours || size < 2 || size % 2 != 0 || size / 2 > 4097) return false;
  const std::size_t units = size / 2;
  auto unit = [&](std::size_t i) {
    return static_cast<unsigned>(data[2 * i] | data[2 * i + 1] << 8);
  };
  if (unit(units - 1) != 0) return false;
  for (std::size_t i = 0; i + 1 < units; ++i) {
    const unsigned u = unit(i);
    if (u == 0) return false;
    if (u >= 0xDC00 && u <= 0xDFFF) return false;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 2 >= units) return false;
      const unsigned next = unit(i + 1);
      if (next < 0xDC00 || next > 0xDFFF) return false;
      ++i;
    }
  }
  return true;
}

// The room a text names as a command line's one argument; "" for none.
std::string roomOf(std::string_view text) {
  const std::string prefixes[] = {
      std::string(defaultAppURL) + "#",
      std::string(defaultAppURL) + "r/",
      std::string(siteURL) + "#",
      std::string(siteURL) + "r/",
      "tonewick://join/",
      "tonehall://join/",
  };
  for (const std::string& p : prefixes)
    if (text.starts_with(p) && roomId(text.substr(p.size())))
      return std::string(text.substr(p.size()));
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t how = data[0];
  const bool ours = (how & 1) == 0;
  const std::string app(how & 2 ? std::string_view("https://staging.example/") : appURL);
  const std::string shown[] = {app, app + "#0123456789abcdef0123456789abcdef", "",
                               app + "check.html"};
  const std::string& current = shown[(how >> 2) & 3];
  const std::uint8_t* body = data + 1;
  const std::size_t length = size - 1;
  const std::string_view input(reinterpret_cast<const char*>(body), length);

  const std::optional<std::string> text =
      copyDataText(ours ? copyDataTag : copyDataTag ^ (how | 0x100u),
                   std::span<const std::byte>(reinterpret_cast<const std::byte*>(body), length));
  fuzz::require(text.has_value() == messageRule(ours, body, length),
                "copyDataText differs from its rule", input);
  if (!text) return 0;
  const std::u16string units = copyDataUnits(*text);
  fuzz::require(units.size() * 2 == length, "copyDataUnits does not give the message back", input);
  for (std::size_t i = 0; i < units.size(); ++i)
    fuzz::require(units[i] == static_cast<char16_t>(body[2 * i] | body[2 * i + 1] << 8),
                  "copyDataUnits does not give the message back", input);

  const landing l = land(*text, current, app);
  const std::string room = roomOf(*text);
  fuzz::require(l.room == room, "land names another room", input);
  if (room.empty()) {
    fuzz::require(l.what == arrival::raise && l.address.empty(), "land of no room is not raise",
                  input);
  } else if (firstParty(current, app)) {
    fuzz::require(l.what == arrival::join && l.address.empty(),
                  "land on the main document is not join", input);
  } else {
    fuzz::require(l.what == arrival::navigate && l.address == app + "#" + room,
                  "land elsewhere does not open the room", input);
  }
  return 0;
}
