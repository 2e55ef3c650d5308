// The startup token a later launch forwards to the running program.
#include "activation.h"

#include <gtest/gtest.h>

#include <string>

namespace tonewick {
namespace {

TEST(Activation, TheTokenForwarded) {
  struct row {
    std::string forwarded, activation;
    std::optional<std::string> expected;
  };
  const row rows[] = {
      // Wayland: only the launcher's token; it is forwarded.
      {"", "tok_12345-abc:xyz", "tok_12345-abc:xyz"},
      // X11's startup id, which GTK forwards itself, wins.
      {"gnome-shell-123_TIME456", "tok", std::nullopt},
      {"", "", std::nullopt},
      {"", "with space", std::nullopt},
      {"", "new\nline", std::nullopt},
      {"", std::string("nul\0x", 5), std::nullopt},
      {"", "\xc3\xa9t\xc3\xa9", std::nullopt},
      {"", std::string(activationTokenLimit, 'a'), std::string(activationTokenLimit, 'a')},
      {"", std::string(activationTokenLimit + 1, 'a'), std::nullopt},
  };
  for (const row& r : rows)
    EXPECT_EQ(startupToken(r.forwarded, r.activation), r.expected) << r.activation;
}

}  // namespace
}  // namespace tonewick
