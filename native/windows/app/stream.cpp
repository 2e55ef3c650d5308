#include "stream.h"

namespace tonewick {

bool idPattern(std::string_view text) {
  if (text.size() != 32) return false;
  for (const char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool firstParty(std::string_view address, std::string_view app) {
  const std::optional<uri> u = parseURI(address);
  if (!u || u->scheme != "https" || !u->authority || u->userinfo) return false;
  // Compared as text with app, final slash included: an explicit ":443" does not match an app
  // written without a port.
  std::string origin = "https://" + u->host;
  if (u->port) origin += ":" + *u->port;
  origin += "/";
  if (origin != app || u->path != "/") return false;
  if (u->query && !u->query->empty()) return false;
  return !u->fragment || u->fragment->empty() || idPattern(*u->fragment);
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
    // The whole remainder must be the id, so a trailing slash after it falls through to plain app.
    if (a.starts_with(prefix) && idPattern(a.substr(prefix.size())))
      return std::string(app) + "#" + std::string(a.substr(prefix.size()));
  }
  return std::string(app);
}

namespace {

// Replaces the first occurrence of what in text, if any.
void replaceFirst(std::string& text, std::string_view what, std::string_view with) {
  const std::size_t at = text.find(what);
  if (at != std::string::npos) text.replace(at, what.size(), with);
}

}  // namespace

std::string fillTemplate(std::string_view script, std::string_view app,
                         std::string_view languagesJSON) {
  std::string_view origin = app;
  if (origin.ends_with('/')) origin.remove_suffix(1);
  std::string out(script);
  // The languages go in second, so their text is never searched for the origin.
  replaceFirst(out, defaultAppURL.substr(0, defaultAppURL.size() - 1), origin);
  replaceFirst(out, "/*LANGUAGES*/[]", languagesJSON);
  return out;
}

}  // namespace tonewick
