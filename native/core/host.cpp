/*
 * Builds paths purely as text, without touching the file system; profileFolder chains joinPath,
 * which adds a separator only where one is missing.
 */
#include "host.h"

namespace tonewick {

std::string folderOf(std::string_view path) {
  // Either separator counts: "a/b\c" gives "a/b", and "/x" gives an empty text.
  const std::size_t at = path.find_last_of("\\/");
  return at == std::string_view::npos ? std::string() : std::string(path.substr(0, at));
}

std::string joinPath(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (!out.empty() && out.back() != '\\' && out.back() != '/') out += '\\';
  out += name;
  return out;
}

std::optional<std::string> profileFolder(std::string_view localAppData) {
  if (localAppData.empty()) return std::nullopt;
  return joinPath(joinPath(localAppData, "Tonehall"), "WebView2");
}

}  // namespace tonewick
