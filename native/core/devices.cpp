#include "devices.h"

#include <algorithm>

#include "encoder.h"

namespace tonewick {
namespace {

// The code point of the well-formed UTF-8 sequence at the start of s and its
// length; length 0 for an ill-formed one.
struct decoded {
  char32_t code = 0;
  std::size_t length = 0;
};

// s must not be empty: its first byte is read unchecked. Later bytes go through tail, which tests
// the bounds, so a sequence cut off by the end of s gives length 0.
decoded decode(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const auto tail = [&](std::size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  const unsigned char c = b(0);
  if (c < 0x80) return {c, 1};
  // Leads C0 and C1 could only spell code points below U+0080, so they are refused as overlong. C3
  // A9 gives 3 << 6 | 0x29, which is U+00E9.
  if (c >= 0xC2 && c <= 0xDF && tail(1))
    return {static_cast<char32_t>((c & 0x1F) << 6 | (b(1) & 0x3F)), 2};
  if (c >= 0xE0 && c <= 0xEF && tail(1) && tail(2)) {
    if (c == 0xE0 && b(1) < 0xA0) return {};   // overlong
    if (c == 0xED && b(1) >= 0xA0) return {};  // a surrogate
    return {static_cast<char32_t>((c & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F)), 3};
  }
  if (c >= 0xF0 && c <= 0xF4 && tail(1) && tail(2) && tail(3)) {
    if (c == 0xF0 && b(1) < 0x90) return {};   // overlong
    if (c == 0xF4 && b(1) >= 0x90) return {};  // beyond U+10FFFF
    return {static_cast<char32_t>((c & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 |
                                  (b(3) & 0x3F)),
            4};
  }
  return {};
}

bool control(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// Characters a name shows without: controls, line breaks, and the invisible ones
// that would reorder or hide the text around them.
bool hidden(char32_t c) {
  return control(c) || c == 0x061C || (c >= 0x200B && c <= 0x200F) || c == 0x2028 || c == 0x2029 ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

// Whether an id can go to the page and come back as it is.
bool usableId(std::string_view id) {
  if (id.empty() || id.size() > deviceIdLimit) return false;
  for (std::size_t i = 0; i < id.size();) {
    const decoded d = decode(id.substr(i));
    if (d.length == 0 || control(d.code)) return false;
    i += d.length;
  }
  return true;
}

// A JSON string of text that is well-formed UTF-8.
void appendJSON(std::string& out, std::string_view text) {
  static constexpr char digits[] = "0123456789abcdef";
  out.push_back('"');
  for (const char c : text) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the test below 0x20.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (u < 0x20) {
      out.append("\\u00");
      out.push_back(digits[u >> 4]);
      out.push_back(digits[u & 0xF]);
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
}

}  // namespace

std::string deviceName(std::string_view name, std::string_view id) {
  std::string out;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < name.size() && kept < deviceNameLimit;) {
    const decoded d = decode(name.substr(i));
    if (d.length == 0) {
      out.append("\xEF\xBF\xBD");
      ++kept;
      ++i;
      continue;
    }
    if (!hidden(d.code)) {
      out.append(name.substr(i, d.length));
      ++kept;
    }
    i += d.length;
  }
  if (out.empty() && usableId(id)) return deviceName(id, {});
  return out;
}

std::vector<deviceInfo> pickerList(std::span<const deviceInfo> devices) {
  std::vector<deviceInfo> list;
  const auto usable = [](const deviceInfo& d) {
    return usableId(d.id) && d.channels >= 1 && d.channels <= maxChannels;
  };
  const auto first = std::find_if(devices.begin(), devices.end(),
                                  [&](const deviceInfo& d) { return d.isDefault && usable(d); });
  const auto add = [&](const deviceInfo& d, bool isDefault) {
    if (list.size() == deviceListLimit) return;
    list.push_back({d.id, deviceName(d.name, d.id), d.channels, isDefault});
  };
  // Added before the others, so the length limit cannot drop the default.
  if (first != devices.end()) add(*first, true);
  // The page tells devices apart by id: a second entry of one id is left out.
  const auto listed = [&](const deviceInfo& d) {
    return std::any_of(list.begin(), list.end(), [&](const deviceInfo& l) { return l.id == d.id; });
  };
  for (auto d = devices.begin(); d != devices.end(); ++d) {
    if (d == first || !usable(*d) || listed(*d)) continue;
    add(*d, false);
  }
  return list;
}

std::optional<std::string> chosenDeviceName(std::span<const deviceInfo> list, std::string_view id) {
  for (const deviceInfo& d : list)
    if (d.id == id) return d.isDefault ? std::string() : d.name;
  return std::nullopt;
}

std::string devicesJSON(std::span<const deviceInfo> list) {
  std::string out = "[";
  for (const deviceInfo& d : list) {
    // A size of 1 means only the opening bracket is there.
    if (out.size() > 1) out.push_back(',');
    out.append("{\"id\":");
    appendJSON(out, d.id);
    out.append(",\"name\":");
    appendJSON(out, d.name);
    out.append(",\"channels\":").append(std::to_string(d.channels));
    out.append(",\"default\":").append(d.isDefault ? "true" : "false");
    out.push_back('}');
  }
  out.push_back(']');
  return out;
}

}  // namespace tonewick
