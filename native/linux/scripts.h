// The scripts the program adds to the application's documents, compiled in:
// the port shim (with "/*KEY*/" for the run's key) and the page-script template.
// Constant data: any thread.
#pragma once

#include <string_view>

namespace tonewick {

std::string_view shimTemplate() noexcept;
std::string_view pageTemplate() noexcept;

}  // namespace tonewick
