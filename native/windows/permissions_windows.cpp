#include "permissions_windows.h"

#include "permissions.h"

namespace tonewick {

bool permissionGate::registerOn(const com<wv::webview>& view) {
  EventRegistrationToken token{0};
  callback* asked = handler<&permissionGate::requested>(wv::permissionRequestedIID, *this);
  return !failed(view.call(wv::add_PermissionRequested, asked, &token));
}

// A request whose address or kind cannot be read is denied: it cannot be shown
// to be the application's.
void permissionGate::requested(std::uintptr_t, void* args) {
  auto* event = static_cast<wv::permissionArgs*>(args);
  std::int32_t kind = -1;
  if (failed(call(event, wv::get_PermissionKind, &kind))) kind = -1;
  const std::string origin = stringProperty(event, wv::permissionUri);
  if (permissionFor(origin, windowsPermission(kind)) == permissionRule::ask) return;
  call(event, wv::put_State, wv::permissionDeny);
}

}  // namespace tonewick
