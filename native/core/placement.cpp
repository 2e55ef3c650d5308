/*
 * Turns a window placement into a line of JSON and back, and finds room for a saved rectangle on
 * the present work areas. Reading is all or nothing: one bad value rejects the whole text, so no
 * half-filled placement comes out. Fitting keeps a window that some work area already holds, and
 * otherwise picks an area by overlap, then by distance, and clamps the window into it.
 */
#include "placement.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

namespace tonewick {
namespace {

using json = nlohmann::json;

// What marks the file as ours, and which shape of it.
constexpr std::string_view kind = "tonewick-window";
constexpr int version = 1;

// An integer member in [lowest, highest]; nothing when missing, of another
// type or out of range.
std::optional<int> member(const json& object, const char* name, int lowest, int highest) {
  const auto found = object.find(name);
  if (found == object.end() || !found->is_number_integer()) return std::nullopt;
  // The range is checked in 64 bits before narrowing; cut to 32 bits first, 4294967496 would pass
  // as 200.
  const auto value = found->get<std::int64_t>();
  if (value < lowest || value > highest) return std::nullopt;
  return static_cast<int>(value);
}

long long overlap(const area& a, const area& b) {
  const long long w = std::min(a.right, b.right) - std::max(a.left, b.left);
  const long long h = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
  // Both sides must be positive before multiplying, since two negative ones would give a positive
  // area.
  return w > 0 && h > 0 ? w * h : 0;
}

// The squared gap between two rectangles (0 when they touch or overlap).
long long gap(const area& a, const area& b) {
  // The 0 stands for rectangles that share columns; a window ending at 100 and an area starting at
  // 130 give 30. With 40 between them vertically, the result is 900 + 1600 = 2500.
  const long long dx = std::max({0, b.left - a.right, a.left - b.right});
  const long long dy = std::max({0, b.top - a.bottom, a.top - b.bottom});
  return dx * dx + dy * dy;
}

bool inside(const area& window, const area& work) {
  return window.left >= work.left && window.top >= work.top && window.right <= work.right &&
         window.bottom <= work.bottom;
}

}  // namespace

std::string printPlacement(const placement& p) {
  json out = {{"kind", kind},
              {"version", version},
              {"width", p.width},
              {"height", p.height},
              {"maximized", p.maximized}};
  // Written as a pair because parsePlacement refuses one without the other.
  if (p.x && p.y) {
    out["x"] = *p.x;
    out["y"] = *p.y;
  }
  return out.dump() + "\n";
}

std::optional<placement> parsePlacement(std::string_view text) {
  if (text.size() > placementFileLimit) return std::nullopt;
  // With false as the last argument, malformed text gives a discarded value instead of an
  // exception, and the object test below turns it away.
  const json in = json::parse(text, nullptr, false);
  if (!in.is_object()) return std::nullopt;
  const auto k = in.find("kind");
  if (k == in.end() || !k->is_string() || k->get<std::string>() != kind) return std::nullopt;
  // The range holds one value, so another version, like a missing one, gives an empty optional,
  // which never equals version.
  if (member(in, "version", version, version) != version) return std::nullopt;
  placement p;
  const auto width = member(in, "width", smallestWindow, largestWindow);
  const auto height = member(in, "height", smallestWindow, largestWindow);
  const auto maximized = in.find("maximized");
  if (!width || !height || maximized == in.end() || !maximized->is_boolean()) return std::nullopt;
  p.width = *width;
  p.height = *height;
  p.maximized = maximized->get<bool>();
  const bool hasX = in.contains("x"), hasY = in.contains("y");
  if (hasX != hasY) return std::nullopt;
  if (hasX) {
    p.x = member(in, "x", -farthestPosition, farthestPosition);
    p.y = member(in, "y", -farthestPosition, farthestPosition);
    // Both members exist here, so an empty value means a bad one; unchecked, it would pass for a
    // placement without a position.
    if (!p.x || !p.y) return std::nullopt;
  }
  return p;
}

std::optional<std::size_t> nearestArea(const area& window, std::span<const area> workAreas) {
  if (workAreas.empty()) return std::nullopt;
  std::size_t best = 0;
  long long bestOverlap = -1, bestGap = std::numeric_limits<long long>::max();
  for (std::size_t i = 0; i < workAreas.size(); ++i) {
    const long long o = overlap(window, workAreas[i]);
    const long long g = gap(window, workAreas[i]);
    // Starting at -1 lets the first area win even with no overlap. Gaps are compared only while
    // nothing overlaps, and on a tie the earlier area stays.
    if (o > bestOverlap || (o == 0 && bestOverlap == 0 && g < bestGap)) {
      best = i;
      bestOverlap = o;
      bestGap = g;
    }
  }
  return best;
}

area fitInto(const area& window, const area& work) {
  if (inside(window, work) || work.width() <= 0 || work.height() <= 0) return window;
  const int w = std::min(std::max(window.width(), 0), work.width());
  const int h = std::min(std::max(window.height(), 0), work.height());
  // The size was cut to the work area first, so the upper bound cannot fall below the lower one,
  // which std::clamp requires. A window 800 wide at 1800 on an area from 0 to 1920 moves to 1120.
  const int left = std::clamp(window.left, work.left, work.right - w);
  const int top = std::clamp(window.top, work.top, work.bottom - h);
  return {left, top, left + w, top + h};
}

area fitOnto(const area& window, std::span<const area> workAreas) {
  for (const area& work : workAreas)
    if (inside(window, work)) return window;
  const auto nearest = nearestArea(window, workAreas);
  return nearest ? fitInto(window, workAreas[*nearest]) : window;
}

}  // namespace tonewick
