/*
 * Walks the fields of a process's stat text in order, keeping only parent and start time, without
 * allocating.
 */
#include "web_process.h"

#include <charconv>

namespace tonewick {
namespace {

// The next space-separated field of text from at, moving at past it.
std::string_view field(std::string_view text, std::size_t& at) noexcept {
  while (at < text.size() && text[at] == ' ') ++at;
  const std::size_t from = at;
  while (at < text.size() && text[at] != ' ' && text[at] != '\n') ++at;
  // Empty at the end of text or at a newline, which at never passes.
  return text.substr(from, at - from);
}

template <class T>
bool number(std::string_view text, T& out) noexcept {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  // The whole field must parse: "12x" gives 12 but leaves end at the x, so it is refused.
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::optional<processStamp> parseStat(std::string_view text) noexcept {
  const std::size_t open = text.find('(');
  const std::size_t close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open)
    return std::nullopt;
  // After the name: state (3), parent (4), ... start time (22).
  std::size_t at = close + 1;
  processStamp stamp;
  // In "7 (a) b) S 1", S is field 3 and the parent, 1, field 4.
  for (int index = 3; index <= 22; ++index) {
    const std::string_view f = field(text, at);
    // Text cut short before field 22 gives no stamp, not one with started still 0.
    if (f.empty()) return std::nullopt;
    if (index == 4 && !number(f, stamp.parent)) return std::nullopt;
    if (index == 22 && !number(f, stamp.started)) return std::nullopt;
  }
  return stamp;
}

}  // namespace tonewick
