// The main window as the user left it, on Linux: restored from the profile
// folder's placement file before the window is first shown, its restored size
// and position followed while it lives, saved when it goes. Wayland gives no
// window positions, so there only the size and the maximized state are kept.
// The rules are the core's (placement.h); this only calls GTK. UI thread.
#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <string>

#include "placement.h"

namespace tonewick {

class windowPlacement {
 public:
  // The profile folder the file lives in; none: nothing is restored or saved.
  void at(std::optional<std::string> profile) { profile_ = std::move(profile); }
  // Before the window is first shown: its size, position (where the display has
  // positions; moved onto a monitor when it fits none) and maximized state as the
  // file says; from then on follows the window's changes.
  void restore(GtkWindow* window);
  // Into the file, atomically; nothing when the window never showed. Called
  // before the window is destroyed (it is hidden first) and on its "destroy".
  void save();

 private:
  std::string filePath() const;
  static gboolean configured(GtkWidget* widget, GdkEventConfigure*, gpointer self);
  static gboolean stateChanged(GtkWidget*, GdkEventWindowState* event, gpointer self);

  void record(GtkWindow* window);

  std::optional<std::string> profile_;
  GtkWindow* window_ = nullptr;  // GTK's; only read while it is there
  placement now_;
  bool known_ = false;
  bool positions_ = false;
};

}  // namespace tonewick
