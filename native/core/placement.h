// The window as the user left it: its size, position and maximized state, kept
// in a small file in the profile folder between runs; how that file is written
// and read; and where a saved window goes when the monitors have changed. Plain
// functions and values: any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tonewick {

// A rectangle in screen pixels; right and bottom are exclusive.
struct area {
  int left = 0, top = 0, right = 0, bottom = 0;
  int width() const noexcept { return right - left; }
  int height() const noexcept { return bottom - top; }
  bool operator==(const area&) const = default;
};

// The window's restored (not maximized) size, its position where the platform
// has one (Wayland has none), and whether it was maximized.
struct placement {
  int width = 0, height = 0;
  std::optional<int> x, y;  // both or neither
  bool maximized = false;
  bool operator==(const placement&) const = default;
};

// The file's name inside the profile folder.
inline constexpr std::string_view placementFile = "window.json";
// The largest file read; anything longer is not ours.
inline constexpr std::size_t placementFileLimit = 4096;
// The sizes a saved window may have; anything else is a damaged file.
inline constexpr int smallestWindow = 200;
inline constexpr int largestWindow = 32767;
// The positions a saved window may have (Windows' virtual screen stays within).
inline constexpr int farthestPosition = 32767;

// The file's text: one line of JSON.
std::string printPlacement(const placement& p);
// The placement the file holds; nothing for a file that is damaged, foreign
// (another program's or another version's), or holds values out of range.
std::optional<placement> parsePlacement(std::string_view text);

// The monitor whose work area the window overlaps most, or, when it overlaps
// none, the one nearest to it; nothing when there are no monitors.
std::optional<std::size_t> nearestArea(const area& window, std::span<const area> workAreas);
// The window on work: unchanged when it lies wholly inside it, otherwise made
// no larger than work and moved the least distance that brings it wholly inside.
area fitInto(const area& window, const area& work);
// The saved window on today's monitors: where it may open. A window that lies
// wholly inside one work area stays where it was; any other moves onto the
// nearest monitor's work area. With no monitors known, unchanged.
area fitOnto(const area& window, std::span<const area> workAreas);

// Windows: whether the title bar is dark, from the user's AppsUseLightTheme
// value (nothing when it is not set): dark only for 0.
constexpr bool darkTitleBar(std::optional<std::uint32_t> appsUseLightTheme) noexcept {
  return appsUseLightTheme.has_value() && *appsUseLightTheme == 0;
}

}  // namespace tonewick
