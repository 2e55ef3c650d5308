// Linked into every test program built for Windows: the C runtime buffers stdout
// fully when it is a pipe (as under ctest), so a program that crashed lost all it
// had printed and failed "with no output". Unbuffered, every line gets out first.
#include <cstdio>

namespace {

[[maybe_unused]] const bool unbuffered = [] {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  return true;
}();

}  // namespace
