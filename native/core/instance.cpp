/*
 * Carries a link from a later launch to the program already running, and works out the names by
 * which the two find each other. On the sending side forwardedText picks the text and
 * copyDataUnits packs it as NUL-terminated UTF-16; on the receiving side copyDataText checks and
 * unpacks those bytes, and land turns text into a room to join or an address to open. The lock,
 * window and application names all come from instanceKey, so both processes must compute it
 * identically. Nothing here keeps state between calls.
 */
#include "instance.h"

#include "texts.h"

namespace tonewick {
namespace {

// UTF-8 to UTF-16; nothing for a text that is not well-formed UTF-8 (an
// overlong form, a surrogate, a value past U+10FFFF or a cut sequence).
std::optional<std::u16string> utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t c = 0;
    char32_t least = 0;
    if (lead < 0x80) {
      length = 1, c = lead;
    } else if (lead >= 0xc2 && lead < 0xe0) {
      length = 2, c = lead & 0x1f, least = 0x80;
    } else if (lead >= 0xe0 && lead < 0xf0) {
      length = 3, c = lead & 0x0f, least = 0x800;
    } else if (lead >= 0xf0 && lead < 0xf5) {
      length = 4, c = lead & 0x07, least = 0x10000;
    } else {
      return std::nullopt;
    }
    if (text.size() - i < length) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80) return std::nullopt;
      c = (c << 6) | (next & 0x3f);
    }
    // The minimum for the length catches overlong forms: E0 80 80 decodes to 0, below 0x800.
    if (c < least || c > 0x10ffff || (c >= 0xd800 && c < 0xe000)) return std::nullopt;
    if (c >= 0x10000) {
      // U+1F600 leaves 0xF600, whose top ten bits 0x3D give D83D and low ten bits 0x200 give DE00.
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xd800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xdc00 + (c & 0x3ff)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
    i += length;
  }
  return out;
}

// The path as sameImage compares it.
std::string normalImage(std::string_view path) {
  std::string out;
  // Tested before the shorter prefix, which also matches it: \\?\UNC\server\share has to become
  // \\server\share, not UNC\server\share.
  if (path.starts_with("\\\\?\\UNC\\")) {
    out = "\\\\";
    path.remove_prefix(8);
  } else if (path.starts_with("\\\\?\\")) {
    path.remove_prefix(4);
  }
  for (char c : path) {
    if (c == '/') c = '\\';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // A run of separators is one, but for the two that begin a network path.
    if (c == '\\' && out.size() >= 2 && out.back() == '\\') continue;
    out.push_back(c);
  }
  return out;
}

}  // namespace

bool sameImage(std::string_view a, std::string_view b) {
  // An empty path matches nothing, not even another empty one.
  return !a.empty() && !b.empty() && normalImage(a) == normalImage(b);
}

std::string forwardedText(std::span<const std::string> args) {
  if (args.size() != 1 || args[0].size() > forwardLimit) return {};
  return args[0];
}

landing land(std::string_view text, std::string_view current, std::string_view app) {
  const std::string one(text);
  std::string address = launchURL(std::span<const std::string>(&one, 1), app);
  if (address.size() <= app.size()) return {};
  landing out;
  // Copied out before address is moved from below. The size check above keeps this offset within
  // the string.
  out.room = address.substr(app.size() + 1);  // after app + "#"
  if (firstParty(current, app)) {
    out.what = arrival::join;
  } else {
    out.what = arrival::navigate;
    out.address = std::move(address);
  }
  return out;
}

std::string instanceKey(std::string_view profile, bool windowsPath) {
  // 64-bit FNV-1a: xor the byte in, then multiply, with unsigned wrap-around.
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (char c : profile) {
    if (windowsPath) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c == '/') c = '\\';
    }
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3u;
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string key(16, '0');
  // Filled from the last digit backwards, so a small hash keeps its leading zeros and the key is
  // always 16 digits.
  for (int i = 15; i >= 0; --i, hash >>= 4) key[static_cast<std::size_t>(i)] = digits[hash & 0xf];
  return key;
}

std::string lockName(std::string_view profile) {
  return "Local\\Tonewick-" + instanceKey(profile, true);
}

std::string windowName(std::string_view profile) {
  return "Local\\Tonewick-" + instanceKey(profile, true) + "-window";
}

std::string applicationId(std::string_view profile, std::string_view defaultProfile) {
  std::string id(applicationBaseId);
  // The profile is compared and hashed byte for byte here, so spellings that differ only in case
  // get different ids, though they share a lock name.
  if (profile != defaultProfile) id += ".p" + instanceKey(profile, false);
  return id;
}

std::optional<std::string> copyDataText(std::uintptr_t tag, std::span<const std::byte> data) {
  if (tag != copyDataTag || data.empty() || data.size() % 2 != 0) return std::nullopt;
  const std::size_t units = data.size() / 2;
  // The extra unit is the NUL. Since data is neither empty nor odd, units is at least 1 and units
  // - 1 cannot wrap.
  if (units > forwardLimit + 1) return std::nullopt;
  std::u16string text;
  text.reserve(units - 1);
  for (std::size_t i = 0; i < units; ++i) {
    const auto unit = static_cast<char16_t>(std::to_integer<unsigned>(data[2 * i]) |
                                            (std::to_integer<unsigned>(data[2 * i + 1]) << 8));
    const bool last = i + 1 == units;
    if ((unit == 0) != last) return std::nullopt;  // one NUL, at the very end
    if (!last) text.push_back(unit);
  }
  // Unpaired surrogates: the text was not made by our sender.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    if (u >= 0xd800 && u < 0xdc00) {
      if (i + 1 >= text.size() || text[i + 1] < 0xdc00 || text[i + 1] >= 0xe000)
        return std::nullopt;
      ++i;
    } else if (u >= 0xdc00 && u < 0xe000) {
      return std::nullopt;
    }
  }
  return utf8(text);
}

std::u16string copyDataUnits(std::string_view text) {
  std::optional<std::u16string> units = utf16(text);
  // An empty result means refusal; empty text still gives one unit, the NUL. UTF-16 never needs
  // more units than UTF-8 has bytes, so well-formed text that forwardedText let through also fits
  // here.
  if (!units || units->size() > forwardLimit) return {};
  units->push_back(u'\0');
  return *std::move(units);
}

}  // namespace tonewick
