#include "placement_linux.h"

#include <gdk/gdkx.h>

#include <algorithm>
#include <vector>

namespace tonewick {
namespace {

std::vector<area> workAreas(GdkDisplay* display) {
  std::vector<area> areas;
  const int count = display != nullptr ? gdk_display_get_n_monitors(display) : 0;
  for (int i = 0; i < count; ++i) {
    GdkRectangle r;
    gdk_monitor_get_workarea(gdk_display_get_monitor(display, i), &r);
    areas.push_back({r.x, r.y, r.x + r.width, r.y + r.height});
  }
  return areas;
}

std::optional<std::string> readText(const std::string& path) {
  gchar* contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr)) return std::nullopt;
  std::string text(contents, length);
  g_free(contents);
  return text;
}

}  // namespace

std::string windowPlacement::filePath() const {
  return *profile_ + "/" + std::string(placementFile);
}

void windowPlacement::restore(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  // Only X11 lets a program place its window.
  positions_ = display != nullptr && GDK_IS_X11_DISPLAY(display);
  window_ = window;
  g_signal_connect(window, "configure-event", G_CALLBACK(configured), this);
  g_signal_connect(window, "window-state-event", G_CALLBACK(stateChanged), this);
  // Closed by the user: the last look while it shows.
  g_signal_connect(window, "delete-event",
                   G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer self) {
                     static_cast<windowPlacement*>(self)->record(GTK_WINDOW(widget));
                     return FALSE;
                   }),
                   this);
  if (!profile_) return;
  const std::optional<std::string> text = readText(filePath());
  if (!text) return;
  const std::optional<placement> saved = parsePlacement(*text);
  if (!saved) return;
  if (positions_ && saved->x && saved->y) {
    const area wanted{*saved->x, *saved->y, *saved->x + saved->width, *saved->y + saved->height};
    const area fitted = fitOnto(wanted, workAreas(display));
    gtk_window_set_default_size(window, fitted.width(), fitted.height());
    gtk_window_move(window, fitted.left, fitted.top);
  } else {
    gtk_window_set_default_size(window, saved->width, saved->height);
  }
  if (saved->maximized) gtk_window_maximize(window);
  now_ = *saved;
  if (!positions_) now_.x = now_.y = std::nullopt;
  known_ = true;
}

gboolean windowPlacement::configured(GtkWidget* widget, GdkEventConfigure*, gpointer self) {
  static_cast<windowPlacement*>(self)->record(GTK_WINDOW(widget));
  return FALSE;
}

void windowPlacement::record(GtkWindow* window) {
  // A hidden window's size and position are stale; the size to restore to is
  // not a maximized window's own, which is the monitor's.
  if (!gtk_widget_get_mapped(GTK_WIDGET(window)) || now_.maximized ||
      gtk_window_is_maximized(window))
    return;
  int width = 0, height = 0;
  gtk_window_get_size(window, &width, &height);
  // On X11 the server's own size: a resize whose configure event is still on its
  // way (the window closed at once after it) is not missed.
  GdkWindow* shown = gtk_widget_get_window(GTK_WIDGET(window));
  if (positions_ && shown != nullptr)
    gdk_window_get_geometry(shown, nullptr, nullptr, &width, &height);
  now_.width = std::clamp(width, smallestWindow, largestWindow);
  now_.height = std::clamp(height, smallestWindow, largestWindow);
  if (positions_) {
    int x = 0, y = 0;
    gtk_window_get_position(window, &x, &y);
    now_.x = std::clamp(x, -farthestPosition, farthestPosition);
    now_.y = std::clamp(y, -farthestPosition, farthestPosition);
  }
  known_ = true;
}

gboolean windowPlacement::stateChanged(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  auto* me = static_cast<windowPlacement*>(self);
  if ((event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) != 0)
    me->now_.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  return FALSE;
}

void windowPlacement::save() {
  // A window shown but never moved or resized has sent no configure event.
  if (window_ != nullptr) record(window_);
  if (!profile_ || !known_) return;
  const std::string text = printPlacement(now_);
  // A temporary file beside it, flushed, then renamed over it: a reader sees the
  // old file or the new one, never half of one.
  g_file_set_contents_full(filePath().c_str(), text.data(), static_cast<gssize>(text.size()),
                           G_FILE_SET_CONTENTS_CONSISTENT, 0600, nullptr);
}

}  // namespace tonewick
