// Start-up decisions of the desktop program that are not about addresses: file
// paths beside the executable, the browser profile folder, the icon file. Plain
// functions of their arguments: any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "links.h"

namespace tonewick {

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
