#include "permissions_windows.h"

#include <cstring>

#include "iid.h"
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
  // Nothing of ours is kept beyond the run: a runtime that can leave the denial
  // out of the profile is asked to (an older one has no such interface).
  static const iidBytes third = *parseIID(wv::permissionArgs3IID);
  IID id;
  std::memcpy(&id, third.data(), sizeof id);
  com<wv::permissionArgs3> newer;
  if (!failed(call(event, wv::permissionQuery, &id, newer.putVoid())) && newer)
    newer.call(wv::put_SavesInProfile, FALSE);
}

}  // namespace tonewick
