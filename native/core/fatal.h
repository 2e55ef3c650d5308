// The program's one way to stop at once, for faults a correct build never
// reaches (a malformed interface id, a call from the wrong thread). Any thread.
#pragma once

#include <string_view>

namespace tonewick {

// Writes the text and a line feed to the standard error stream, then aborts.
[[noreturn]] void fatal(std::string_view what) noexcept;

}  // namespace tonewick
