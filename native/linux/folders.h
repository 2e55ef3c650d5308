// Start-up decisions of the Linux program that need no system call: its data and
// cache folders by the XDG base-directory rules, and language tags from the
// locale names the C library and GLib use. Plain functions: any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tonewick {

// "<base>/tonewick", base being xdgValue when it is an absolute path, else
// home + "/" + fallback (".local/share" or ".cache") when home is absolute;
// nothing when neither is (a relative XDG value is ignored, as the rules say).
std::optional<std::string> xdgFolder(std::string_view xdgValue, std::string_view home,
                                     std::string_view fallback);

// A locale name ("ko_KR.UTF-8", "sr_RS@latin", "ja") as a language tag ("ko-KR",
// "sr-RS", "ja"); nothing for "C", "POSIX" or an empty name.
std::optional<std::string> languageTag(std::string_view locale);

// The tags of names in order, each once.
std::vector<std::string> languageTags(std::span<const std::string> names);

}  // namespace tonewick
