/*
 * Writes by length, since a view need not be NUL-terminated, then flushes and aborts.
 */
#include "fatal.h"

#include <cstdio>
#include <cstdlib>

namespace tonewick {

void fatal(std::string_view what) noexcept {
  std::fwrite(what.data(), 1, what.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace tonewick
