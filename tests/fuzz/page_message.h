// What a page message means by the rules, worked out apart from decodeMessage:
// RFC 8259's grammar by hand (UTF-8 checked by Unicode's table of well-formed
// sequences), then the message rules: one object or bare null; keys op, token,
// locale, channel and device matched case-insensitively, the last one written
// wins and null leaves a field as it was; op, token, locale and device strings
// (a device without NUL), channel an integer of 64 bits; any other key holds any
// value. Any thread.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utf.h"

namespace tonewick::fuzz {

struct pageMessage {
  std::string op, token, locale;  // op as written (decoded)
  std::int64_t channel = 0;
  std::string device;
};

struct pageVerdict {
  enum kind { valid, invalid, kept } is = invalid;
  // For kept: what the decoder refuses though the rules would take it.
  std::string why;
  pageMessage m;
};

class pageReader {
 public:
  explicit pageReader(std::string_view s) : s_(s) {}

  pageVerdict read() {
    pageVerdict v;
    space();
    if (literal("null")) {
      space();
      v.is = at_ == s_.size() ? pageVerdict::valid : pageVerdict::invalid;
    } else if (peek() == '{') {
      v.is = object(v.m) && (space(), at_ == s_.size()) ? pageVerdict::valid : pageVerdict::invalid;
    }
    if (v.is == pageVerdict::valid && !why_.empty()) {
      v.is = pageVerdict::kept;
      v.why = why_;
    }
    return v;
  }

 private:
  std::string_view s_;
  std::size_t at_ = 0;
  std::string why_;

  char peek() const { return at_ < s_.size() ? s_[at_] : '\0'; }
  bool end() const { return at_ >= s_.size(); }
  void space() {
    while (!end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++at_;
  }
  bool literal(std::string_view w) {
    if (s_.substr(at_, w.size()) != w) return false;
    at_ += w.size();
    return true;
  }

  enum class key { none, op, token, locale, channel, device };
  static key keyOf(const std::string& k) {
    std::string l;
    for (const char c : k) l += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    if (l == "op") return key::op;
    if (l == "token") return key::token;
    if (l == "locale") return key::locale;
    if (l == "channel") return key::channel;
    if (l == "device") return key::device;
    return key::none;
  }

  // The top object: its members by the message rules.
  bool object(pageMessage& m) {
    ++at_;  // "{"
    space();
    if (peek() == '}') return ++at_, true;
    while (true) {
      space();
      std::string name;
      if (peek() != '"' || !string(&name)) return false;
      space();
      if (peek() != ':') return false;
      ++at_;
      space();
      const key k = keyOf(name);
      if (k == key::none) {
        if (!anyValue()) return false;
      } else if (literal("null")) {
        // leaves the field as it was
      } else if (k == key::channel) {
        if (!integer(m.channel)) return false;
      } else {
        std::string v;
        if (peek() != '"' || !string(&v)) return false;
        if (k == key::device && v.find('\0') != std::string::npos) return false;
        (k == key::op       ? m.op
         : k == key::token  ? m.token
         : k == key::device ? m.device
                            : m.locale) = std::move(v);
      }
      space();
      if (peek() == ',') {
        ++at_;
        continue;
      }
      if (peek() == '}') return ++at_, true;
      return false;
    }
  }

  // int = "0" / ( digit1-9 *DIGIT ), optionally after "-": no fraction and no
  // exponent, within 64 signed bits.
  bool integer(std::int64_t& out) {
    const bool minus = peek() == '-';
    if (minus) ++at_;
    if (end() || peek() < '0' || peek() > '9') return false;
    if (peek() == '0' && at_ + 1 < s_.size() && s_[at_ + 1] >= '0' && s_[at_ + 1] <= '9')
      return false;
    std::uint64_t v = 0;
    const std::uint64_t limit = minus ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
    while (!end() && peek() >= '0' && peek() <= '9') {
      const unsigned d = static_cast<unsigned>(peek() - '0');
      if (v > (limit - d) / 10) return false;
      v = v * 10 + d;
      ++at_;
    }
    if (peek() == '.' || peek() == 'e' || peek() == 'E') return false;
    out = minus ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
    return true;
  }

  // number = [ "-" ] int [ frac ] [ exp ]
  bool number() {
    const std::size_t from = at_;
    if (peek() == '-') ++at_;
    if (peek() == '0') {
      ++at_;
    } else if (peek() >= '1' && peek() <= '9') {
      while (peek() >= '0' && peek() <= '9') ++at_;
    } else {
      return false;
    }
    if (peek() == '.') {
      ++at_;
      if (!(peek() >= '0' && peek() <= '9')) return false;
      while (peek() >= '0' && peek() <= '9') ++at_;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++at_;
      if (peek() == '+' || peek() == '-') ++at_;
      if (!(peek() >= '0' && peek() <= '9')) return false;
      while (peek() >= '0' && peek() <= '9') ++at_;
    }
    const std::string text(s_.substr(from, at_ - from));
    if (std::isinf(std::strtod(text.c_str(), nullptr)) && why_.empty())
      why_ = "a number beyond double range";
    return true;
  }

  static void appendUTF8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }

  // Four hex digits after "\u".
  bool hex4(std::uint32_t& v) {
    v = 0;
    for (int i = 0; i < 4; ++i, ++at_) {
      const char c = peek();
      int d;
      if (c >= '0' && c <= '9')
        d = c - '0';
      else if (c >= 'a' && c <= 'f')
        d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        d = c - 'A' + 10;
      else
        return false;
      v = v << 4 | static_cast<std::uint32_t>(d);
    }
    return true;
  }

  // One well-formed UTF-8 sequence of two to four bytes (Unicode's Table 3-7).
  bool multibyte(std::string* out) {
    char32_t cp = 0;
    const std::size_t n = wellFormedAt(s_, at_, cp);
    if (n < 2) return false;
    if (out) out->append(s_.substr(at_, n));
    at_ += n;
    return true;
  }

  // string = quotation-mark *char quotation-mark, decoded into out when given.
  bool string(std::string* out) {
    ++at_;  // the opening quote
    while (true) {
      if (end()) return false;
      const auto c = static_cast<unsigned char>(peek());
      if (c == '"') return ++at_, true;
      if (c < 0x20) return false;
      if (c >= 0x80) {
        if (!multibyte(out)) return false;
        continue;
      }
      if (c != '\\') {
        if (out) *out += static_cast<char>(c);
        ++at_;
        continue;
      }
      ++at_;
      const char e = peek();
      ++at_;
      std::string_view plain;
      switch (e) {
        case '"':
          plain = "\"";
          break;
        case '\\':
          plain = "\\";
          break;
        case '/':
          plain = "/";
          break;
        case 'b':
          plain = "\b";
          break;
        case 'f':
          plain = "\f";
          break;
        case 'n':
          plain = "\n";
          break;
        case 'r':
          plain = "\r";
          break;
        case 't':
          plain = "\t";
          break;
        case 'u':
          break;
        default:
          return false;
      }
      if (e != 'u') {
        if (out) *out += plain;
        continue;
      }
      std::uint32_t u;
      if (!hex4(u)) return false;
      if (u >= 0xD800 && u <= 0xDBFF && s_.substr(at_, 2) == "\\u") {
        const std::size_t back = at_;
        at_ += 2;
        std::uint32_t low;
        if (!hex4(low)) return false;
        if (low >= 0xDC00 && low <= 0xDFFF) {
          if (out) appendUTF8(*out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
          continue;
        }
        at_ = back;  // the next escape is a character of its own
      }
      if (u >= 0xD800 && u <= 0xDFFF) {
        // Grammatical, but no character: the decoder refuses the whole text.
        if (why_.empty()) why_ = "a lone surrogate escape";
        continue;
      }
      if (out) appendUTF8(*out, u);
    }
  }

  // Any value, only checked; containers with a stack of their own, as deep as
  // the text goes.
  bool anyValue() {
    std::vector<char> open;  // '{' or '['
    while (true) {
      space();
      // A value.
      if (peek() == '{' || peek() == '[') {
        const char o = peek();
        ++at_;
        space();
        if (peek() == (o == '{' ? '}' : ']')) {
          ++at_;
        } else {
          open.push_back(o);
          if (o == '{') {
            if (peek() != '"' || !string(nullptr)) return false;
            space();
            if (peek() != ':') return false;
            ++at_;
          }
          continue;
        }
      } else if (peek() == '"') {
        if (!string(nullptr)) return false;
      } else if (literal("true") || literal("false") || literal("null")) {
      } else if (!number()) {
        return false;
      }
      // After a value: the next member or element, or the ends of containers.
      while (true) {
        if (open.empty()) return true;
        space();
        if (peek() == ',') {
          ++at_;
          if (open.back() == '{') {
            space();
            if (peek() != '"' || !string(nullptr)) return false;
            space();
            if (peek() != ':') return false;
            ++at_;
          }
          break;
        }
        if (peek() != (open.back() == '{' ? '}' : ']')) return false;
        ++at_;
        open.pop_back();
      }
    }
  }
};

inline pageVerdict readPageMessage(std::string_view text) {
  return pageReader(text).read();
}

}  // namespace tonewick::fuzz
