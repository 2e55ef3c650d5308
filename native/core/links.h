// Addresses: the application origin, URI components by RFC 3986, the first-party
// test, the navigation guard, the first address to open and which requests go to
// the user's own browser. Plain functions of their arguments: any thread.
#pragma once

#include <cstddef>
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

// Whether a request a browser is about to send is its main frame's document:
// pageAddress is the address the main frame is loading (its provisional
// document's, once a navigation was let through, else its current one), request
// the address asked for and redirectedFrom the address whose response redirected
// here (empty for none). Fragments are ignored: they never reach a server.
// Where the browser judges only main-frame documents by this, a request the guard
// refuses (allowedNavigation) is not sent.
bool mainDocumentRequest(std::string_view pageAddress, std::string_view request,
                         std::string_view redirectedFrom);

// Whether a navigation to address is refused for whichever frame asks, before
// the frame is known: every about: address but about:srcdoc. A browser shows
// those without a request the main frame's guard could hold back; a subframe
// refused about:blank keeps its initial document, which is the same empty one.
// about:srcdoc is a subframe's own content and goes on.
bool refusedInEveryFrame(std::string_view address);

// The first address to open, from the arguments after the program name.
std::string launchURL(std::span<const std::string> args, std::string_view app = appURL);

// The longest address handed to the user's browser, in bytes: longer ones are
// nobody's help page, and the shell's own limit for an address is near this.
inline constexpr std::size_t browserLinkLimit = 2048;

// True for an address of the public site's own origin: scheme https, host equal
// byte for byte to site's host (a browser reports hosts in lower case), no user
// information, no port, well-formed by RFC 3986 and at most browserLinkLimit bytes.
bool siteLink(std::string_view address, std::string_view site = siteURL);

// Whether a request that leaves the application (a popup, or a navigation the
// guard cancels) opens address in the user's default browser: only when the user
// asked for it and it is a site link. Every other request is dropped.
bool opensInBrowser(std::string_view address, bool userInitiated, std::string_view site = siteURL);

}  // namespace tonewick
