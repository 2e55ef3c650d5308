// The start-up and navigation decisions of the Windows program, kept apart from
// the calls that carry them out. Platform-free; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "stream.h"

namespace tonewick {

// The navigation guard: the application's main document, or exactly app +
// "check.html" or app + "account-info.html"; everything else is cancelled.
bool allowedNavigation(std::string_view address, std::string_view app = appURL);

// A full path without its last element: the text before the last "\" or "/";
// empty when there is none.
std::string folderOf(std::string_view path);

// folder, the platform's separator, name; no separator is doubled.
std::string joinPath(std::string_view folder, std::string_view name);

// The browser profile folder under the local application-data folder; nothing
// when that folder is unavailable (empty).
std::optional<std::string> profileFolder(std::string_view localAppData);

// An icon file is used only when it holds more than 8 bytes.
constexpr bool iconUsable(std::size_t bytes) noexcept {
  return bytes > 8;
}

}  // namespace tonewick
