/*
 * Passes an activation token on as an owned copy, after presence and length checks that bound the
 * byte scan.
 */
#include "activation.h"

#include <algorithm>

namespace tonewick {

std::optional<std::string> startupToken(std::string_view forwarded, std::string_view activation) {
  if (!forwarded.empty() || activation.empty() || activation.size() > activationTokenLimit)
    return std::nullopt;
  // Space fails too, and bytes from 0x80 up fail whether char is signed (negative) or unsigned.
  const bool printable = std::all_of(activation.begin(), activation.end(),
                                     [](char c) { return c > 0x20 && c < 0x7f; });
  if (!printable) return std::nullopt;
  return std::string(activation);
}

}  // namespace tonewick
