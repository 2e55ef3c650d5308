// What tells one process apart from a later one that got its number: its parent
// and its start time, as /proc/<pid>/stat gives them. Plain functions: any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tonewick {

struct processStamp {
  std::int64_t parent = 0;
  std::uint64_t started = 0;  // clock ticks after boot

  bool operator==(const processStamp&) const = default;
};

// The stamp in the text of a /proc/<pid>/stat file; nothing when the text is not
// one. The process's name comes second and may hold anything, spaces and ')'
// among them, so the fields are counted from its last ')'.
std::optional<processStamp> parseStat(std::string_view text) noexcept;

}  // namespace tonewick
