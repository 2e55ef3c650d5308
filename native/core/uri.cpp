#include <cctype>

#include "links.h"

// RFC 3986 components, written by hand because the parsers at hand follow the
// WHATWG rules, which fold the host's case and drop a written default port: the
// first-party test must see the host and port exactly as written.
namespace tonewick {
namespace {

bool alpha(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool digit(char c) {
  return c >= '0' && c <= '9';
}
bool hex(char c) {
  return digit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}
bool unreserved(char c) {
  return alpha(c) || digit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool subDelim(char c) {
  return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
}

// True when every character is unreserved, a sub-delimiter, one of extra, or a
// well-formed percent escape.
bool valid(std::string_view s, std::string_view extra) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size() || !hex(s[i + 1]) || !hex(s[i + 2])) return false;
      i += 2;
    } else if (!unreserved(c) && !subDelim(c) && extra.find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

int hexValue(char c) {
  if (digit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// Decodes a component that valid() accepted.
std::string decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      out.push_back(static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// IPv4address: four dec-octets, 0 to 255 without a leading zero.
bool ipv4(std::string_view s) {
  int octets = 0;
  while (true) {
    const std::size_t dot = s.find('.');
    const std::string_view o = s.substr(0, dot);
    if (o.empty() || o.size() > 3 || (o.size() > 1 && o[0] == '0')) return false;
    int value = 0;
    for (const char c : o) {
      if (!digit(c)) return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255 || ++octets > 4) return false;
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return octets == 4;
}

// Counts the 16-bit pieces of one side of an IPv6address: h16 pieces split by
// ":", the very last of the address (when last) may be an IPv4address worth
// two. False for an empty piece or anything else.
bool pieces(std::string_view s, bool last, int& count) {
  if (s.empty()) return true;
  while (true) {
    const std::size_t colon = s.find(':');
    const std::string_view p = s.substr(0, colon);
    if (colon == std::string_view::npos && last && p.find('.') != std::string_view::npos) {
      if (!ipv4(p)) return false;
      count += 2;
      return true;
    }
    if (p.empty() || p.size() > 4) return false;
    for (const char c : p)
      if (!hex(c)) return false;
    ++count;
    if (colon == std::string_view::npos) return true;
    s.remove_prefix(colon + 1);
  }
}

// IPv6address: eight pieces, or fewer around one "::" that stands for at least
// one zero piece.
bool ipv6(std::string_view s) {
  const std::size_t gap = s.find("::");
  int count = 0;
  if (gap == std::string_view::npos) return pieces(s, true, count) && count == 8;
  if (s.find("::", gap + 1) != std::string_view::npos) return false;
  return pieces(s.substr(0, gap), false, count) && pieces(s.substr(gap + 2), true, count) &&
         count <= 7;
}

// IPvFuture: "v" 1*HEXDIG "." 1*( unreserved / sub-delims / ":" ).
bool ipFuture(std::string_view in) {
  if (in[0] != 'v' && in[0] != 'V') return false;
  const std::size_t dot = in.find('.');
  if (dot == std::string_view::npos || dot < 2 || dot + 1 == in.size()) return false;
  for (std::size_t i = 1; i < dot; ++i)
    if (!hex(in[i])) return false;
  for (const char c : in.substr(dot + 1))
    if (!unreserved(c) && !subDelim(c) && c != ':') return false;
  return true;
}

// IP-literal: "[" ( IPv6address / IPvFuture ) "]".
bool ipLiteral(std::string_view s) {
  if (s.size() < 3 || s.front() != '[' || s.back() != ']') return false;
  const std::string_view in = s.substr(1, s.size() - 2);
  return ipFuture(in) || ipv6(in);
}

}  // namespace

std::optional<uri> parseURI(std::string_view text) {
  uri u;
  // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ), then ":".
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !alpha(text[0])) return std::nullopt;
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = text[i];
    if (!alpha(c) && !digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    u.scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  std::string_view rest = text.substr(colon + 1);

  const std::size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    const std::string_view fragment = rest.substr(hash + 1);
    if (!valid(fragment, ":@/?")) return std::nullopt;
    u.fragment = decode(fragment);
    rest = rest.substr(0, hash);
  }
  const std::size_t question = rest.find('?');
  if (question != std::string_view::npos) {
    const std::string_view query = rest.substr(question + 1);
    if (!valid(query, ":@/?")) return std::nullopt;
    u.query = std::string(query);
    rest = rest.substr(0, question);
  }

  if (rest.starts_with("//")) {
    u.authority = true;
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    const std::size_t at = authority.find('@');
    if (at != std::string_view::npos) {
      if (!valid(authority.substr(0, at), ":")) return std::nullopt;
      u.userinfo = true;
      authority.remove_prefix(at + 1);
    }
    std::string_view host = authority;
    if (authority.starts_with('[')) {
      const std::size_t close = authority.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      host = authority.substr(0, close + 1);
      if (!ipLiteral(host)) return std::nullopt;
    } else {
      host = authority.substr(0, authority.find(':'));
      if (!valid(host, "")) return std::nullopt;
    }
    std::string_view after = authority.substr(host.size());
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      after.remove_prefix(1);
      for (const char c : after)
        if (!digit(c)) return std::nullopt;
      u.port = std::string(after);
    }
    u.host = std::string(host);
  }
  // With an authority the path is empty or begins with "/" (the authority ends at
  // the first "/"); without one, "//" cannot begin it (handled above).
  if (!valid(rest, ":@/")) return std::nullopt;
  u.path = decode(rest);
  return u;
}

}  // namespace tonewick
