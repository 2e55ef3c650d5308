#include "links.h"

namespace tonewick {

bool idPattern(std::string_view text) {
  if (text.size() != 32) return false;
  for (const char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

namespace {

bool parsedFirstParty(std::string_view address, std::string_view app) {
  const std::optional<uri> u = parseURI(address);
  if (!u || u->scheme != "https" || !u->authority || u->userinfo) return false;
  std::string origin = "https://" + u->host;
  if (u->port) origin += ":" + *u->port;
  origin += "/";
  if (origin != app || u->path != "/") return false;
  if (u->query && !u->query->empty()) return false;
  return !u->fragment || u->fragment->empty() || idPattern(*u->fragment);
}

}  // namespace

bool firstParty(std::string_view address, std::string_view app) {
  // The addresses the page is seen at, answered without parsing: app itself,
  // bare, with an empty fragment or with a room id. Each is first party exactly
  // when app is (parsed once), since a fragment of those forms never changes the
  // answer. Every message of a session, each batch's acknowledgement among
  // them, passes this test.
  if (address.starts_with(app)) {
    const std::string_view rest = address.substr(app.size());
    if (rest.empty() || rest == "#" ||
        (rest.size() == 33 && rest[0] == '#' && idPattern(rest.substr(1)))) {
      if (app == appURL) {
        static const bool appFirstParty = parsedFirstParty(appURL, appURL);
        return appFirstParty;
      }
      return parsedFirstParty(app, app);
    }
  }
  return parsedFirstParty(address, app);
}

bool allowedNavigation(std::string_view address, std::string_view app) {
  if (firstParty(address, app)) return true;
  // Whole-text comparisons: a query or a fragment makes it another page.
  for (std::string_view page : {"check.html", "account-info.html"}) {
    if (address.size() == app.size() + page.size() && address.starts_with(app) &&
        address.ends_with(page))
      return true;
  }
  return false;
}

namespace {

std::string_view withoutFragment(std::string_view address) {
  return address.substr(0, address.find('#'));
}

}  // namespace

bool mainDocumentRequest(std::string_view pageAddress, std::string_view request,
                         std::string_view redirectedFrom) {
  const std::string_view page = withoutFragment(pageAddress);
  if (page.empty()) return false;
  if (redirectedFrom.empty()) return withoutFragment(request) == page;
  return withoutFragment(redirectedFrom) == page;
}

bool refusedInEveryFrame(std::string_view address) {
  const std::optional<uri> u = parseURI(address);
  if (!u) {
    // Not an address by the grammar: the scheme is still read, so that no text
    // the grammar refuses slips past as if it were not about:.
    const std::size_t colon = address.find(':');
    if (colon == std::string_view::npos) return false;
    std::string scheme(address.substr(0, colon));
    for (char& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return scheme == "about";
  }
  return u->scheme == "about" && !(u->path == "srcdoc" && !u->query && !u->authority);
}

bool siteLink(std::string_view address, std::string_view site) {
  if (address.size() > browserLinkLimit) return false;
  const std::optional<uri> u = parseURI(address);
  const std::optional<uri> origin = parseURI(site);
  if (!u || !origin || u->scheme != "https" || !u->authority || u->userinfo || u->port)
    return false;
  // The host as written: a percent escape or another case is another host here.
  return !u->host.empty() && u->host == origin->host;
}

bool opensInBrowser(std::string_view address, bool userInitiated, std::string_view site) {
  return userInitiated && siteLink(address, site);
}

std::string launchURL(std::span<const std::string> args, std::string_view app) {
  if (args.size() != 1) return std::string(app);
  const std::string_view a = args[0];
  const std::string prefixes[] = {
      std::string(defaultAppURL) + "#",
      std::string(defaultAppURL) + "r/",
      std::string(siteURL) + "#",
      std::string(siteURL) + "r/",
      "tonewick://join/",
      "tonehall://join/",
  };
  for (const std::string& prefix : prefixes) {
    if (a.starts_with(prefix) && idPattern(a.substr(prefix.size())))
      return std::string(app) + "#" + std::string(a.substr(prefix.size()));
  }
  return std::string(app);
}

}  // namespace tonewick
