#include <algorithm>
#include <array>
#include <limits>
#include <nlohmann/json.hpp>

#include "wire.h"

namespace tonewick {
namespace {

using json = nlohmann::json;

// Each enum's texts, in the enum's order: the one place both conversions read.
constexpr std::string_view opTexts[] = {"", "open", "start", "ack", "stop", "devices"};
constexpr std::string_view shellOpTexts[] = {"ready", "closed", "pcm", "join", "devices", "input"};
constexpr std::string_view wordTexts[] = {"ready",   "cancel",  "format", "channel", "device",
                                          "timeout", "privacy", "gone",   "back"};
static_assert(std::size(opTexts) == static_cast<std::size_t>(op::devices) + 1);
static_assert(std::size(shellOpTexts) == static_cast<std::size_t>(shellOp::input) + 1);
static_assert(std::size(wordTexts) == static_cast<std::size_t>(word::back) + 1);

enum class field { none, op, token, locale, channel, device };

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
  if (sameLetters(key, "device")) return field::device;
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
        case field::device:
          if (v.find('\0') != json::string_t::npos) return false;
          m.Device = std::move(v);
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

namespace {

// A text of exactly the page's own form, JSON.stringify of {op, token, channel,
// locale}: no white space, strings of printable ASCII without a quote or a
// backslash (so each stands for itself), the channel a plain non-negative
// integer of at most 18 digits (so it fits). Every such text is valid JSON with
// one plain reading, taken here without the parser: the acknowledgement of each
// batch comes this way. False for any other text, which the parser then judges.
bool pageForm(std::string_view t, message& m) {
  const auto literal = [&t](std::string_view s) {
    if (!t.starts_with(s)) return false;
    t.remove_prefix(s.size());
    return true;
  };
  const auto plain = [&t](std::string_view& v) {
    for (std::size_t i = 0; i < t.size(); ++i) {
      const char c = t[i];
      if (c == '"') {
        v = t.substr(0, i);
        t.remove_prefix(i + 1);
        return true;
      }
      if (c < 0x20 || c > 0x7e || c == '\\') return false;
    }
    return false;
  };
  std::string_view o, token, locale;
  if (!literal("{\"op\":\"") || !plain(o) || !literal(",\"token\":\"") || !plain(token) ||
      !literal(",\"channel\":"))
    return false;
  std::size_t digits = 0;
  while (digits < t.size() && t[digits] >= '0' && t[digits] <= '9') ++digits;
  if (digits == 0 || digits > 18 || (t[0] == '0' && digits > 1)) return false;
  std::int64_t channel = 0;
  for (std::size_t i = 0; i < digits; ++i) channel = channel * 10 + (t[i] - '0');
  t.remove_prefix(digits);
  if (!literal(",\"locale\":\"") || !plain(locale) || t != "}") return false;
  m.Op = opFrom(o);
  m.Token.assign(token);
  m.Locale.assign(locale);
  m.Channel = channel;
  m.Device.clear();
  return true;
}

}  // namespace

bool decodeMessage(std::string_view text, message& out) {
  if (pageForm(text, out)) return true;
  // nlohmann's lexer takes a raw NUL for the end of the input, which would let
  // anything after one through; JSON has no place for a raw NUL at all.
  if (text.find('\0') != std::string_view::npos) return false;
  // nlohmann also skips a leading byte-order mark, which is no part of a JSON text.
  if (text.starts_with("\xEF\xBB\xBF")) return false;
  reader r;
  // strict: the one value must be followed by nothing but white space.
  if (!json::sax_parse(text.begin(), text.end(), &r, json::input_format_t::json, true))
    return false;
  out = std::move(r.m);
  return true;
}

std::optional<message> decodeMessage(std::string_view text) {
  message m;
  if (!decodeMessage(text, m)) return std::nullopt;
  return m;
}

std::string compose(shellOp o, std::string_view token, std::string_view body) {
  const std::string_view name = text(o);
  std::string out;
  out.reserve(name.size() + token.size() + body.size() + 2);
  out.append(name).append(":").append(token).append(":").append(body);
  return out;
}

namespace {

// The bytes of packets: an array of packets is its packets' bytes end to end.
static_assert(sizeof(packet) == packetBytes);
std::span<const std::uint8_t> bytesOf(std::span<const packet> packets) {
  return {reinterpret_cast<const std::uint8_t*>(packets.data()), packets.size_bytes()};
}

}  // namespace

std::string encodeBatch(std::span<const packet> packets) {
  if (packets.empty() || packets.size() > batchLimit) return {};
  std::string out(base64Size(packets.size_bytes()), '\0');
  encodeBase64(bytesOf(packets), {}, out.data());
  return out;
}

bool composeBatch(std::string& out, std::string_view token, std::span<const packet> first,
                  std::span<const packet> second) {
  const std::size_t n = first.size() + second.size();
  if (n == 0 || n > batchLimit) {
    out.clear();
    return false;
  }
  const std::string_view name = text(shellOp::pcm);
  const std::size_t head = name.size() + token.size() + 2;
  // Same size as the last batch's text (the usual case): nothing is written twice.
  out.resize(head + base64Size(n * sizeof(packet)));
  char* to = out.data();
  to = std::copy(name.begin(), name.end(), to);
  *to++ = ':';
  to = std::copy(token.begin(), token.end(), to);
  *to++ = ':';
  encodeBase64(bytesOf(first), bytesOf(second), to);
  return true;
}

}  // namespace tonewick
