/*
 * Builds the program's folder path from an XDG value or the home folder, and turns locale names
 * into language tags without repeats, in the order given.
 */
#include "folders.h"

#include <algorithm>

namespace tonewick {

std::optional<std::string> xdgFolder(std::string_view xdgValue, std::string_view home,
                                     std::string_view fallback) {
  std::string base;
  // A relative or empty value counts as unset, so home is tried next.
  if (xdgValue.starts_with('/')) {
    base = xdgValue;
  } else if (home.starts_with('/')) {
    base = home;
    if (!base.ends_with('/')) base.push_back('/');
    base.append(fallback);
  } else {
    return std::nullopt;
  }
  while (base.size() > 1 && base.ends_with('/')) base.pop_back();
  // Only the root still ends in a slash here: "/" gives "/tonewick", "/a//" gives "/a/tonewick".
  if (base != "/") base.push_back('/');
  base.append("tonewick");
  return base;
}

std::optional<std::string> languageTag(std::string_view locale) {
  // Cut before the test below, so that "C.UTF-8" is refused as "C"; "de_DE.UTF-8" ends as "de-DE".
  locale = locale.substr(0, locale.find_first_of(".@"));
  if (locale.empty() || locale == "C" || locale == "POSIX") return std::nullopt;
  std::string tag(locale);
  std::replace(tag.begin(), tag.end(), '_', '-');
  return tag;
}

std::vector<std::string> languageTags(std::span<const std::string> names) {
  std::vector<std::string> tags;
  for (const std::string& name : names) {
    std::optional<std::string> tag = languageTag(name);
    // Compared after conversion: "en_US.UTF-8" and "en_US" leave one "en-US", at the first one's
    // place.
    if (tag && std::find(tags.begin(), tags.end(), *tag) == tags.end())
      tags.push_back(std::move(*tag));
  }
  return tags;
}

}  // namespace tonewick
