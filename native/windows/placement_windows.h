// The main window as the user left it, on Windows: restored from the profile
// folder's placement file before the window is first shown, saved when it goes;
// and a title bar that follows the user's dark or light mode. The rules are the
// core's (placement.h); this only calls Windows. UI thread.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace tonewick {

class windowPlacement {
 public:
  // The profile folder the file lives in; none: nothing is restored or saved.
  void at(std::optional<std::string> profile) { profile_ = std::move(profile); }
  // Before the window is first shown: puts it where the file says (moved onto
  // a monitor when it fits none) and gives the command to show it with.
  int restore(HWND window) const;
  // The window is about to go: its restored size and position and whether it
  // is maximized, into the file, atomically. A failure loses only this run's.
  void save(HWND window) const;
  // The title bar dark when the user's apps are, light otherwise.
  static void followTheme(HWND window);

 private:
  std::optional<std::string> profile_;
};

}  // namespace tonewick
