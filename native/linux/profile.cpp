/*
 * Restricts the profile to the user in two ways: a process-wide mask covers what is created later,
 * and a mode check corrects a folder that already exists, which no mask changes.
 */
#include "profile.h"

namespace tonewick {

mode_t createPrivately() noexcept {
  return umask(S_IRWXG | S_IRWXO);
}

bool makePrivateFolder(const std::string& folder) {
  if (g_mkdir_with_parents(folder.c_str(), S_IRWXU) != 0) return false;
  struct stat info {};
  if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  // The mask 07777 keeps the set-id and sticky bits in the comparison, so 01700 goes to chmod just
  // as 0755 does.
  if ((info.st_mode & 07777) == S_IRWXU) return true;
  return chmod(folder.c_str(), S_IRWXU) == 0;
}

void keepCookies(WebKitWebsiteDataManager* data, const std::string& dataFolder) {
  WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(data);
  if (cookies == nullptr) return;
  const std::string file = dataFolder + "/cookies.sqlite";
  webkit_cookie_manager_set_persistent_storage(cookies, file.c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  webkit_cookie_manager_set_accept_policy(cookies, WEBKIT_COOKIE_POLICY_ACCEPT_NO_THIRD_PARTY);
}

}  // namespace tonewick
