// Permissions for the service alone, on Windows: the browser control's
// PermissionRequested, decided by the core (permissions.h). A request the rule
// lets ask keeps the default state, so the control shows its own prompt in the
// user's language; every other is denied before any prompt. UI thread.
#pragma once

#include <cstdint>

#include "com.h"
#include "webview2.h"

namespace tonewick {

class permissionGate {
 public:
  permissionGate() = default;
  permissionGate(const permissionGate&) = delete;
  permissionGate& operator=(const permissionGate&) = delete;
  ~permissionGate() { forgetHandlers(this); }

  // Registers the handler on view; false when that failed (the control would
  // then prompt for any origin).
  bool registerOn(const com<wv::webview>& view);

 private:
  void requested(std::uintptr_t sender, void* args);
};

}  // namespace tonewick
