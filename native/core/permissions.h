// Permissions for the service alone: which of the web engine's permission
// requests the user is asked about, and which are refused without a word; and
// the answers given during a run. Plain functions: any thread; the answers: UI
// thread (each shell owns one).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "links.h"
#include "texts.h"

namespace tonewick {

// What a page asks to use, as far as the rule is concerned.
enum class permission {
  microphone,
  camera,
  microphoneAndCamera,  // one request for both (Linux)
  notifications,
  geolocation,
  midiSysex,
  clipboardRead,
  other,  // sensors, downloads, files, fonts, screen capture, anything later
};

// Windows: PermissionRequested's COREWEBVIEW2_PERMISSION_KIND (1 microphone,
// 2 camera, 3 geolocation, 4 notifications, 5 other sensors, 6 clipboard read,
// 11 MIDI system exclusive messages; every other kind, known or later, is other).
permission windowsPermission(std::int32_t kind);

// What becomes of a request.
enum class permissionRule {
  ask,   // the user decides, in a native prompt in the user's language
  deny,  // refused at once, no prompt
};

// The rule: the application's origin (app) may ask for the microphone, the
// camera and notifications; everything else, and every other origin (another
// frame's, a popup's, an address that cannot be read), is refused. origin is
// the requesting document's address or origin.
permissionRule permissionFor(std::string_view origin, permission kind,
                             std::string_view app = appURL);

// True when address is of app's origin: https, app's host, the default port.
bool sameOrigin(std::string_view address, std::string_view app = appURL);

// The question a prompt asks for a kind the rule lets ask (microphone for any
// other, which is never asked).
permissionQuestion questionFor(permission kind);

// The user's answers for this run, one per question; nothing is kept after it.
// UI thread.
class permissionAnswers {
 public:
  std::optional<bool> answered(permissionQuestion question) const;
  void answer(permissionQuestion question, bool allowed);

 private:
  std::optional<bool> answers_[4];
};

}  // namespace tonewick
