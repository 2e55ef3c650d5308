/*
 * Judges a web engine's permission request in steps. The engine's number becomes a kind, the kind
 * and the asking address give ask or deny, and a kind that may be asked about selects the question
 * to put. The user's answers are held in one place per question, apart from the rule, so a stored
 * answer never changes what the rule says.
 */
#include "permissions.h"

namespace tonewick {
namespace {

// Case is ignored for ASCII letters alone, by adding 32 ('A' 65 becomes 'a' 97), so the locale has
// no influence.
bool sameHost(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// The enum's value indexes answers_ without a check, so it must stay below that array's size of
// four.
std::size_t slot(permissionQuestion question) {
  return static_cast<std::size_t>(question);
}

}  // namespace

permission windowsPermission(std::int32_t kind) {
  switch (kind) {
    case 1:
      return permission::microphone;
    case 2:
      return permission::camera;
    case 3:
      return permission::geolocation;
    case 4:
      return permission::notifications;
    case 6:
      return permission::clipboardRead;
    case 11:
      return permission::midiSysex;
    default:
      return permission::other;
  }
}

bool sameOrigin(std::string_view address, std::string_view app) {
  const std::optional<uri> asked = parseURI(address);
  const std::optional<uri> ours = parseURI(app);
  if (!asked || !ours || asked->scheme != "https" || ours->scheme != "https") return false;
  if (!asked->authority || asked->userinfo || asked->host.empty()) return false;
  // A port that is present but empty counts as the default, like an explicit 443.
  if (asked->port && !asked->port->empty() && *asked->port != "443") return false;
  return sameHost(asked->host, ours->host);
}

permissionRule permissionFor(std::string_view origin, permission kind, std::string_view app) {
  switch (kind) {
    case permission::microphone:
    case permission::camera:
    case permission::microphoneAndCamera:
    case permission::notifications:
      return sameOrigin(origin, app) ? permissionRule::ask : permissionRule::deny;
    case permission::geolocation:
    case permission::midiSysex:
    case permission::clipboardRead:
    case permission::other:
      // These kinds leave the switch and reach the final deny, as would a new kind nobody has
      // listed.
      break;
  }
  return permissionRule::deny;
}

permissionQuestion questionFor(permission kind) {
  switch (kind) {
    case permission::camera:
      return permissionQuestion::camera;
    case permission::microphoneAndCamera:
      return permissionQuestion::microphoneAndCamera;
    case permission::notifications:
      return permissionQuestion::notifications;
    default:
      return permissionQuestion::microphone;
  }
}

std::optional<bool> permissionAnswers::answered(permissionQuestion question) const {
  return answers_[slot(question)];
}

void permissionAnswers::answer(permissionQuestion question, bool allowed) {
  answers_[slot(question)] = allowed;
}

}  // namespace tonewick
