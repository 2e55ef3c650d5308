// The page-script template's resource id, shared by the resource script and the
// program that loads it.
#pragma once

#define TONEWICK_PAGE_SCRIPT 101

#ifndef RC_INVOKED
namespace tonewick {
// One RCDATA resource holding page.js byte for byte, not NUL-terminated.
inline constexpr int pageScriptResource = TONEWICK_PAGE_SCRIPT;
}  // namespace tonewick
#endif
