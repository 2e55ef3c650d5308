// The window file and where a saved window opens. Even first byte: the rest is
// the file's text for parsePlacement; whatever it takes is a JSON object of our
// kind and version (read with nlohmann here), holds values in range, and prints
// to a text that reads back the same. Odd first byte: the rest is a window and up
// to four monitors' work areas (16-bit numbers); fitOnto leaves a window that
// lies inside one of them alone, puts any other wholly inside one, no larger
// than it was, keeping its size where that fits, and a second fit changes nothing.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "placement.h"

using namespace tonewick;
using fuzz::require;

namespace {

bool inside(const area& w, const area& a) {
  return w.left >= a.left && w.top >= a.top && w.right <= a.right && w.bottom <= a.bottom;
}

void text(std::string_view input) {
  const std::optional<placement> p = parsePlacement(input);
  if (!p) return;
  require(input.size() <= placementFileLimit, "a text longer than the limit was taken", input);
  const auto read = nlohmann::json::parse(input, nullptr, false);
  require(read.is_object() && read.value("kind", std::string()) == "tonewick-window" &&
              read.value("version", 0) == 1,
          "a text not of our kind and version was taken", input);
  require(p->width >= smallestWindow && p->width <= largestWindow && p->height >= smallestWindow &&
              p->height <= largestWindow,
          "a size out of range was taken", input);
  require(p->x.has_value() == p->y.has_value(), "one coordinate without the other", input);
  if (p->x)
    require(*p->x >= -farthestPosition && *p->x <= farthestPosition && *p->y >= -farthestPosition &&
                *p->y <= farthestPosition,
            "a position out of range was taken", input);
  const std::string printed = printPlacement(*p);
  require(parsePlacement(printed) == p, "the printed file does not read back the same", input);
}

// A rectangle from four 16-bit numbers: left, top, then width and height.
area rectangle(const std::uint8_t* b) {
  const auto n = [&](int i) { return static_cast<std::int16_t>(b[2 * i] | b[2 * i + 1] << 8); };
  const int left = n(0), top = n(1);
  const int width = n(2) < 0 ? -n(2) : n(2), height = n(3) < 0 ? -n(3) : n(3);
  return {left, top, left + width, top + height};
}

void geometry(std::string_view input) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(input.data());
  if (input.size() < 8) return;
  const area window = rectangle(bytes);
  std::vector<area> areas;
  for (std::size_t at = 8; at + 8 <= input.size() && areas.size() < 4; at += 8) {
    const area a = rectangle(bytes + at);
    if (a.width() > 0 && a.height() > 0) areas.push_back(a);
  }
  const area fitted = fitOnto(window, areas);
  bool wasInside = areas.empty();
  for (const area& a : areas) wasInside = wasInside || inside(window, a);
  if (wasInside) {
    require(fitted == window, "a window that fitted was moved", input);
    return;
  }
  bool nowInside = false;
  for (const area& a : areas) nowInside = nowInside || inside(fitted, a);
  require(nowInside, "the fitted window lies inside no work area", input);
  require(fitted.width() <= window.width() && fitted.height() <= window.height(),
          "the fitted window grew", input);
  const area& chosen = areas[*nearestArea(window, areas)];
  require(inside(fitted, chosen), "not on the nearest monitor", input);
  if (window.width() <= chosen.width() && window.height() <= chosen.height())
    require(fitted.width() == window.width() && fitted.height() == window.height(),
            "a window that could keep its size did not", input);
  require(fitOnto(fitted, areas) == fitted, "a second fit moved it again", input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] % 2 == 0)
    text(rest);
  else
    geometry(rest);
  return 0;
}
