#include <algorithm>
#include <array>
#include <limits>
#include <nlohmann/json.hpp>

#include "wire.h"

namespace tonewick {
namespace {

using json = nlohmann::json;

// Each enum's texts, in the enum's order: the one place both conversions read.
constexpr std::string_view opTexts[] = {"", "open", "start", "ack", "stop"};
constexpr std::string_view shellOpTexts[] = {"ready", "closed", "pcm"};
constexpr std::string_view wordTexts[] = {"ready",   "cancel", "format",
                                          "channel", "device", "timeout"};
static_assert(std::size(opTexts) == static_cast<std::size_t>(op::stop) + 1);
static_assert(std::size(shellOpTexts) == static_cast<std::size_t>(shellOp::pcm) + 1);
static_assert(std::size(wordTexts) == static_cast<std::size_t>(word::timeout) + 1);

enum class field { none, op, token, locale, channel };

bool sameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

field fieldOf(std::string_view key) {
  if (sameLetters(key, "op")) return field::op;
  if (sameLetters(key, "token")) return field::token;
  if (sameLetters(key, "locale")) return field::locale;
  if (sameLetters(key, "channel")) return field::channel;
  return field::none;
}

// SAX handler for one page message: the grammar is nlohmann's; this only decides
// which values fill which field. Returning false ends the parse as invalid.
struct reader {
  message m;
  int depth = 0;  // 0 outside the top value, 1 inside the top object
  field at = field::none;

  // Where a scalar lands: true when it may be ignored, false when invalid.
  bool ignorable() const { return depth >= 2 || (depth == 1 && at == field::none); }

  bool null() { return true; }  // bare null, a skipped field or ignored
  bool boolean(bool) { return ignorable(); }
  bool number_integer(json::number_integer_t v) {
    if (depth == 1 && at == field::channel) {
      m.Channel = v;
      return true;
    }
    return ignorable();
  }
  bool number_unsigned(json::number_unsigned_t v) {
    if (depth == 1 && at == field::channel) {
      if (v > static_cast<json::number_unsigned_t>(std::numeric_limits<std::int64_t>::max()))
        return false;
      m.Channel = static_cast<std::int64_t>(v);
      return true;
    }
    return ignorable();
  }
  // A fraction, an exponent or an integer beyond 64 bits.
  bool number_float(json::number_float_t, const json::string_t&) { return ignorable(); }
  bool string(json::string_t& v) {
    if (depth == 1) {
      switch (at) {
        case field::op:
          m.Op = opFrom(v);
          return true;
        case field::token:
          m.Token = std::move(v);
          return true;
        case field::locale:
          m.Locale = std::move(v);
          return true;
        case field::channel:
          return false;
        case field::none:
          return true;
      }
    }
    return depth >= 2;
  }
  bool binary(json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(json::string_t& k) {
    if (depth == 1) at = fieldOf(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

 private:
  bool open(bool object) {
    if (depth == 0 && !object) return false;
    if (depth == 1 && at != field::none) return false;
    ++depth;
    return true;
  }
  bool close() {
    --depth;
    return true;
  }
};

}  // namespace

std::string_view text(op o) noexcept {
  return opTexts[static_cast<std::size_t>(o)];
}
std::string_view text(shellOp o) noexcept {
  return shellOpTexts[static_cast<std::size_t>(o)];
}
std::string_view text(word w) noexcept {
  return wordTexts[static_cast<std::size_t>(w)];
}

op opFrom(std::string_view t) noexcept {
  for (std::size_t i = 1; i < std::size(opTexts); ++i)
    if (opTexts[i] == t) return static_cast<op>(i);
  return op::other;
}

std::optional<word> wordFrom(std::string_view t) noexcept {
  for (std::size_t i = 0; i < std::size(wordTexts); ++i)
    if (wordTexts[i] == t) return static_cast<word>(i);
  return std::nullopt;
}

std::optional<message> decodeMessage(std::string_view text) {
  // nlohmann's lexer takes a raw NUL for the end of the input, which would let
  // anything after one through; JSON has no place for a raw NUL at all.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  // nlohmann also skips a leading byte-order mark, which is no part of a JSON text.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  reader r;
  // strict: the one value must be followed by nothing but white space.
  if (!json::sax_parse(text.begin(), text.end(), &r, json::input_format_t::json, true))
    return std::nullopt;
  return std::move(r.m);
}

std::string compose(shellOp o, std::string_view token, std::string_view body) {
  const std::string_view name = text(o);
  std::string out;
  out.reserve(name.size() + token.size() + body.size() + 2);
  out.append(name).append(":").append(token).append(":").append(body);
  return out;
}

std::string encodeBatch(std::span<const packet> packets) {
  if (packets.empty() || packets.size() > batchLimit) return {};
  // The standard library has no Base64; this is RFC 4648's alphabet with padding.
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Gathered into one run of bytes first (a group of three may straddle two
  // packets), then written into a text sized once: this runs for every batch.
  std::array<std::uint8_t, batchBytesLimit> gathered;
  for (std::size_t k = 0; k < packets.size(); ++k)
    std::copy(packets[k].begin(), packets[k].end(), gathered.begin() + k * sizeof(packet));
  const std::span<const std::uint8_t> bytes(gathered.data(), packets.size() * sizeof(packet));
  std::string out((bytes.size() + 2) / 3 * 4, '=');
  char* to = out.data();
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3, to += 4) {
    const std::uint32_t group =
        std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
    to[0] = alphabet[group >> 18 & 63];
    to[1] = alphabet[group >> 12 & 63];
    to[2] = alphabet[group >> 6 & 63];
    to[3] = alphabet[group & 63];
  }
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    const std::uint32_t group =
        std::uint32_t{bytes[i]} << 16 | (rest == 2 ? std::uint32_t{bytes[i + 1]} << 8 : 0);
    to[0] = alphabet[group >> 18 & 63];
    to[1] = alphabet[group >> 12 & 63];
    if (rest == 2) to[2] = alphabet[group >> 6 & 63];
  }
  return out;
}

}  // namespace tonewick
