/*
 * Pure text functions: one decides whether a navigation may go on, the others cut and build
 * Windows paths without touching the disk.
 */
#include "host.h"

namespace tonewick {

bool allowedNavigation(std::string_view address, std::string_view app) {
  if (firstParty(address, app)) return true;
  // Whole-text comparisons: a query or a fragment makes it another page.
  for (std::string_view page : {"check.html", "account-info.html"}) {
    // The length test leaves no room for extra text between app and page, which the prefix and
    // suffix tests alone would accept.
    if (address.size() == app.size() + page.size() && address.starts_with(app) &&
        address.ends_with(page))
      return true;
  }
  return false;
}

std::string folderOf(std::string_view path) {
  const std::size_t at = path.find_last_of("\\/");
  // The separator goes too: "C:\a.exe" gives "C:", and joinPath puts the backslash back.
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
