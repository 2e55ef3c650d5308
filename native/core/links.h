// Addresses: the application origin, URI components by RFC 3986, the first-party
// test, the navigation guard and the first address to open. Plain functions of
// their arguments: any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tonewick {

inline constexpr std::string_view defaultAppURL = "https://app.tonehall.com/";
inline constexpr std::string_view siteURL = "https://tonehall.com/";
// The application origin in force: the build setting, "https://" + host + "/".
extern const std::string_view appURL;

// Room ids and session tokens: exactly 32 characters of 0-9 and a-f.
bool idPattern(std::string_view text);

// The components of an absolute address by RFC 3986, decoded the way the
// first-party test needs them. Plain value, any thread.
struct uri {
  std::string scheme;                   // lower-cased
  bool authority = false;               // "//" follows the scheme
  bool userinfo = false;                // an "@" in the authority
  std::string host;                     // as written, not decoded or case-folded
  std::optional<std::string> port;      // as written, without the colon; may be empty
  std::string path;                     // percent-decoded
  std::optional<std::string> query;     // raw
  std::optional<std::string> fragment;  // percent-decoded
};

// Nothing when the text is not an absolute address by RFC 3986's grammar (a
// malformed percent escape included). Not a WHATWG parser: nothing is folded or
// normalised.
std::optional<uri> parseURI(std::string_view text);

// True for the application's root document, bare or with a room id as fragment.
bool firstParty(std::string_view address, std::string_view app = appURL);

// The navigation guard: the application's main document, or exactly app +
// "check.html" or app + "account-info.html"; everything else is cancelled.
bool allowedNavigation(std::string_view address, std::string_view app = appURL);

// The first address to open, from the arguments after the program name.
std::string launchURL(std::span<const std::string> args, std::string_view app = appURL);

}  // namespace tonewick
