// Which startup token a later launch hands to the running program, so that the
// running program may raise its window: the one GTK itself forwards (from
// DESKTOP_STARTUP_ID, X11's startup notification), else the Wayland launcher's
// XDG_ACTIVATION_TOKEN, which GTK 3 does not forward. Plain function: any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tonewick {

// The longest token taken (compositors' tokens are tens of bytes).
inline constexpr std::size_t activationTokenLimit = 256;

// The token to add to the launch's platform data as "desktop-startup-id":
// nothing when GTK already forwards one (forwarded not empty), or when the
// activation token is empty, longer than activationTokenLimit or holds a byte
// outside printable ASCII (no compositor makes such a token; the value becomes a
// D-Bus string and a Wayland request's argument).
std::optional<std::string> startupToken(std::string_view forwarded, std::string_view activation);

}  // namespace tonewick
