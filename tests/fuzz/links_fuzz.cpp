// firstParty and allowedNavigation against their rules over the RFC 3986
// components of rfc3986.h, and launchURL with arguments split from the input at
// NUL bytes (no command-line argument holds one). The first byte picks the
// application origin: the build's, or another one.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "links.h"
#include "rfc3986.h"

using namespace tonewick;

namespace {

bool roomId(std::string_view s) {
  if (s.size() != 32) return false;
  for (const char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// The application's root document: https, the origin's host with no port and
// no user, the path "/" once decoded, no query text, and no fragment or a room id.
bool firstPartyRule(std::string_view address, std::string_view app) {
  const auto u = fuzz::absoluteURI(address);
  if (!u || u->scheme != "https" || !u->authority || u->userinfo) return false;
  const std::string host(app.substr(8, app.size() - 9));  // between "https://" and "/"
  if (u->host != host || u->port || u->path != "/") return false;
  if (u->query && !u->query->empty()) return false;
  return !u->fragment || u->fragment->empty() || roomId(*u->fragment);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view app = data[0] & 1 ? std::string_view("https://staging.example/") : appURL;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  const bool first = firstParty(text, app);
  fuzz::require(first == firstPartyRule(text, app), "firstParty differs from its rule", text);
  const bool allowed = allowedNavigation(text, app);
  const bool pageOfApp =
      text == std::string(app) + "check.html" || text == std::string(app) + "account-info.html";
  fuzz::require(allowed == (first || pageOfApp), "allowedNavigation differs from its rule", text);

  std::vector<std::string> args;
  for (std::size_t from = 0;;) {
    const std::size_t nul = text.find('\0', from);
    args.emplace_back(text.substr(from, nul == std::string_view::npos ? nul : nul - from));
    if (nul == std::string_view::npos) break;
    from = nul + 1;
  }
  if (data[0] & 2) args.clear();  // no argument at all
  const std::string launch = launchURL(args, app);
  // Whatever the arguments, the program opens the application's own document.
  fuzz::require(firstParty(launch, app), "launchURL leads outside the application", text);
  std::string room;
  if (args.size() == 1) {
    const std::string_view a = args[0];
    for (std::string_view prefix :
         {"https://app.tonehall.com/#", "https://app.tonehall.com/r/", "https://tonehall.com/#",
          "https://tonehall.com/r/", "tonewick://join/", "tonehall://join/"}) {
      if (a.starts_with(prefix) && roomId(a.substr(prefix.size())))
        room = std::string(a.substr(prefix.size()));
    }
  }
  const std::string expected = room.empty() ? std::string(app) : std::string(app) + "#" + room;
  fuzz::require(launch == expected, "launchURL differs from its rule", text);
  return 0;
}
