// An absolute address by RFC 3986's collected ABNF, written apart from parseURI
// (rule by rule, IPv6address by its nine forms) so the two can be compared. Any
// thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tonewick::fuzz {

struct uriParts {
  std::string scheme;  // lower-cased
  bool authority = false, userinfo = false;
  std::string host;                     // as written
  std::optional<std::string> port;      // as written
  std::string path;                     // percent-decoded
  std::optional<std::string> query;     // raw
  std::optional<std::string> fragment;  // percent-decoded
};

namespace rfc3986 {

inline bool ALPHA(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
inline bool DIGIT(char c) {
  return c >= '0' && c <= '9';
}
inline bool HEXDIG(char c) {
  return DIGIT(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline bool isUnreserved(char c) {
  return ALPHA(c) || DIGIT(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
inline bool isSubDelim(char c) {
  switch (c) {
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
      return true;
    default:
      return false;
  }
}

// A cursor over the text; each rule consumes what it matched, or nothing.
struct cursor {
  std::string_view s;
  std::size_t at = 0;
  bool end() const { return at >= s.size(); }
  char peek(std::size_t k = 0) const { return at + k < s.size() ? s[at + k] : '\0'; }
};

// pct-encoded = "%" HEXDIG HEXDIG
inline bool pctEncoded(cursor& c) {
  if (c.peek() == '%' && HEXDIG(c.peek(1)) && HEXDIG(c.peek(2))) {
    c.at += 3;
    return true;
  }
  return false;
}

// One character of *( unreserved / pct-encoded / sub-delims / extra ).
inline bool charOf(cursor& c, std::string_view extra) {
  if (c.end()) return false;
  const char x = c.peek();
  if (isUnreserved(x) || isSubDelim(x) || extra.find(x) != std::string_view::npos) {
    ++c.at;
    return true;
  }
  return pctEncoded(c);
}

// h16 = 1*4HEXDIG
inline bool h16(cursor& c) {
  std::size_t n = 0;
  while (n < 4 && HEXDIG(c.peek(n))) ++n;
  if (n == 0) return false;
  c.at += n;
  return true;
}

// dec-octet = DIGIT / %x31-39 DIGIT / "1" 2DIGIT / "2" %x30-34 DIGIT / "25" %x30-35,
// longest alternative first.
inline bool decOctet(cursor& c) {
  const char a = c.peek(), b = c.peek(1), d = c.peek(2);
  if (a == '2' && b == '5' && d >= '0' && d <= '5') return c.at += 3, true;
  if (a == '2' && b >= '0' && b <= '4' && DIGIT(d)) return c.at += 3, true;
  if (a == '1' && DIGIT(b) && DIGIT(d)) return c.at += 3, true;
  if (a >= '1' && a <= '9' && DIGIT(b)) return c.at += 2, true;
  if (DIGIT(a)) return c.at += 1, true;
  return false;
}

// IPv4address = dec-octet "." dec-octet "." dec-octet "." dec-octet, matched to the end.
inline bool IPv4addressWhole(std::string_view s) {
  // A dec-octet's alternatives overlap ("1" and "12"), so try every split.
  const auto octet = [](std::string_view t) {
    cursor c{t};
    return decOctet(c) && c.end();
  };
  int parts = 0;
  std::size_t from = 0;
  while (true) {
    const std::size_t dot = s.find('.', from);
    const std::string_view piece = s.substr(from, dot == std::string_view::npos ? dot : dot - from);
    if (!octet(piece)) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    from = dot + 1;
  }
  return parts == 4;
}

// Whether s, wholly, is k times ( h16 ":" ) followed by tail, where tail is
// "ls32", "h16" or "" (nothing).
inline bool groupsThen(std::string_view s, int k, std::string_view tail) {
  cursor c{s};
  for (int i = 0; i < k; ++i) {
    if (!h16(c) || c.peek() != ':') return false;
    ++c.at;
  }
  const std::string_view rest = s.substr(c.at);
  if (tail == "") return rest.empty();
  cursor r{rest};
  if (tail == "h16") return h16(r) && r.end();
  // ls32 = ( h16 ":" h16 ) / IPv4address
  if (h16(r) && r.peek() == ':') {
    ++r.at;
    if (h16(r) && r.end()) return true;
  }
  return IPv4addressWhole(rest);
}

// Whether s, wholly, is [ *n( h16 ":" ) h16 ] (at most n + 1 pieces, or none).
inline bool upTo(std::string_view s, int n) {
  if (s.empty()) return true;
  cursor c{s};
  for (int i = 0; i <= n; ++i) {
    if (!h16(c)) return false;
    if (c.end()) return true;
    if (c.peek() != ':') return false;
    ++c.at;
  }
  return false;
}

// IPv6address, its nine forms as written in the RFC.
inline bool IPv6address(std::string_view s) {
  if (groupsThen(s, 6, "ls32")) return true;
  // Every other form has exactly one "::", the first in the text.
  const std::size_t dc = s.find("::");
  if (dc == std::string_view::npos) return false;
  const std::string_view left = s.substr(0, dc), right = s.substr(dc + 2);
  const struct {
    int leftMax;  // -1: nothing may stand before "::"
    int k;
    std::string_view tail;
  } forms[] = {
      {-1, 5, "ls32"}, {0, 4, "ls32"}, {1, 3, "ls32"}, {2, 2, "ls32"},
      {3, 1, "ls32"},  {4, 0, "ls32"}, {5, 0, "h16"},  {6, 0, ""},
  };
  for (const auto& f : forms) {
    const bool leftOK = f.leftMax < 0 ? left.empty() : upTo(left, f.leftMax);
    if (leftOK && groupsThen(right, f.k, f.tail)) return true;
  }
  return false;
}

// IPvFuture = "v" 1*HEXDIG "." 1*( unreserved / sub-delims / ":" ); "v" in either case.
inline bool IPvFuture(std::string_view s) {
  cursor c{s};
  if (c.peek() != 'v' && c.peek() != 'V') return false;
  ++c.at;
  std::size_t n = 0;
  while (HEXDIG(c.peek())) ++c.at, ++n;
  if (n == 0 || c.peek() != '.') return false;
  ++c.at;
  if (c.end()) return false;
  while (!c.end()) {
    const char x = c.peek();
    if (!isUnreserved(x) && !isSubDelim(x) && x != ':') return false;
    ++c.at;
  }
  return true;
}

inline std::string percentDecoded(std::string_view s) {
  const auto value = [](char h) {
    return DIGIT(h) ? h - '0' : (h >= 'a' ? h - 'a' + 10 : h - 'A' + 10);
  };
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      out += static_cast<char>(value(s[i + 1]) << 4 | value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The whole of s matches *charOf(extra).
inline bool allOf(std::string_view s, std::string_view extra) {
  cursor c{s};
  while (!c.end())
    if (!charOf(c, extra)) return false;
  return true;
}

}  // namespace rfc3986

// URI = scheme ":" hier-part [ "?" query ] [ "#" fragment ]
inline std::optional<uriParts> absoluteURI(std::string_view text) {
  using namespace rfc3986;
  uriParts u;
  cursor c{text};
  // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." )
  if (!ALPHA(c.peek())) return std::nullopt;
  while (ALPHA(c.peek()) || DIGIT(c.peek()) || c.peek() == '+' || c.peek() == '-' ||
         c.peek() == '.') {
    const char x = c.peek();
    u.scheme += (x >= 'A' && x <= 'Z') ? static_cast<char>(x + 32) : x;
    ++c.at;
  }
  if (c.peek() != ':') return std::nullopt;
  ++c.at;

  // hier-part ends at the first "?" or "#"; query at the first "#" after it.
  // (No rule before the fragment admits "#", and none before the query admits "?".)
  std::string_view rest = text.substr(c.at);
  const std::size_t hashAt = rest.find('#');
  const std::size_t queryAt = rest.substr(0, hashAt).find('?');
  std::string_view hier = rest.substr(0, std::min(hashAt, queryAt));
  if (queryAt != std::string_view::npos) {
    const std::string_view q =
        rest.substr(queryAt + 1, hashAt == std::string_view::npos ? hashAt : hashAt - queryAt - 1);
    // query = *( pchar / "/" / "?" ), pchar = unreserved / pct-encoded / sub-delims / ":" / "@"
    if (!allOf(q, ":@/?")) return std::nullopt;
    u.query = std::string(q);
  }
  if (hashAt != std::string_view::npos) {
    const std::string_view f = rest.substr(hashAt + 1);
    if (!allOf(f, ":@/?")) return std::nullopt;
    u.fragment = percentDecoded(f);
  }

  std::string_view path = hier;
  if (hier.starts_with("//")) {
    // "//" authority path-abempty; the authority admits no "/".
    u.authority = true;
    hier.remove_prefix(2);
    const std::size_t slash = hier.find('/');
    std::string_view authority = hier.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : hier.substr(slash);
    // userinfo = *( unreserved / pct-encoded / sub-delims / ":" ) admits no "@".
    const std::size_t at = authority.find('@');
    if (at != std::string_view::npos) {
      if (!allOf(authority.substr(0, at), ":")) return std::nullopt;
      u.userinfo = true;
      authority.remove_prefix(at + 1);
    }
    // host [ ":" port ]: an IP-literal ends at its "]"; a reg-name admits no ":".
    std::string_view host;
    if (authority.starts_with('[')) {
      const std::size_t close = authority.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      const std::string_view inside = authority.substr(1, close - 1);
      if (!IPv6address(inside) && !IPvFuture(inside)) return std::nullopt;
      host = authority.substr(0, close + 1);
    } else {
      host = authority.substr(0, authority.find(':'));
      if (!allOf(host, "")) return std::nullopt;
    }
    std::string_view after = authority.substr(host.size());
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      after.remove_prefix(1);
      for (const char x : after)
        if (!DIGIT(x)) return std::nullopt;
      u.port = std::string(after);
    }
    u.host = std::string(host);
    // path-abempty = *( "/" segment ): starts with "/" or is empty, as split above.
  } else if (!path.empty() && path[0] == '/') {
    // path-absolute = "/" [ segment-nz *( "/" segment ) ]: not "//" (taken above).
  } else {
    // path-rootless = segment-nz *( "/" segment ), or path-empty.
  }
  // Every segment is *pchar; "/" separates them.
  if (!allOf(path, ":@/")) return std::nullopt;
  u.path = percentDecoded(path);
  return u;
}

}  // namespace tonewick::fuzz
